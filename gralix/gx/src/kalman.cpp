// The linear Kalman filter: prediction and correction on float matrices.
#include "gx/tracking.h"
#include "gycore/arithm.h"
#include "gycore/array.h"

namespace {

// Scratch matrices of one step, released with it.
struct Temp {
    // Sole owner of its matrix: copying is deleted, so two Temp objects can't release the same
    // one.
    GxMat* m;
    Temp(int rows, int cols) : m(gxCreateMat(rows, cols, GX_32FC1)) {}
    ~Temp() { gxReleaseMat(&m); }
    Temp(const Temp&) = delete;
    Temp& operator=(const Temp&) = delete;
};

// Both row and column layouts pass. A column of several rows must also be continuous, because
// gxKalmanCorrect re-wraps the bare data pointer as an M x 1 matrix and loses the original step.
void checkVector(const GxMat* v, int rows, const char* what) {
    if (!GX_IS_MAT(v) || GX_MAT_TYPE(v->type) != GX_32FC1 || v->rows * v->cols != rows ||
        (v->rows != 1 && v->cols != 1) || (v->cols == 1 && v->rows > 1 && !GX_IS_MAT_CONT(v->type)))
        GX_Error_(GX_ERR_BAD_SIZE, ("%s must be a GX_32FC1 vector of %d elements", what, rows));
}

} // namespace

// Every matrix starts at zero, the model and noise matrices included, so the caller has to fill
// them before a prediction means anything. Release the result with gxReleaseKalman.
GxKalman* gxCreateKalman(int dynam_params, int measure_params, int control_params) {
    if (dynam_params <= 0 || measure_params <= 0 || control_params < 0)
        GX_Error(GX_ERR_BAD_SIZE, "the state and measurement need at least one dimension");
    GxKalman* k = new GxKalman();
    const int D = dynam_params, M = measure_params, C = control_params;
    k->DP = D, k->MP = M, k->CP = C;
    auto zeros = [](int r, int c) {
        GxMat* m = gxCreateMat(r, c, GX_32FC1);
        gxSetZero(m);
        return m;
    };
    k->state_pre = zeros(D, 1);
    k->state_post = zeros(D, 1);
    k->transition_matrix = zeros(D, D);
    // Stays null for a filter without control input; gxKalmanPredict tests CP before it touches
    // this matrix.
    k->control_matrix = C > 0 ? zeros(D, C) : nullptr;
    k->measurement_matrix = zeros(M, D);
    k->process_noise_cov = zeros(D, D);
    k->measurement_noise_cov = zeros(M, M);
    k->error_cov_pre = zeros(D, D);
    k->gain = zeros(D, M);
    k->error_cov_post = zeros(D, D);
    // These raw pointers alias the matrices above: a write through one changes the matrix, and
    // replacing a matrix leaves its pointer stale.
    k->PosterState = k->state_post->data.fl;
    k->PriorState = k->state_pre->data.fl;
    k->DynamMatr = k->transition_matrix->data.fl;
    k->MeasurementMatr = k->measurement_matrix->data.fl;
    k->MNCovariance = k->measurement_noise_cov->data.fl;
    k->PNCovariance = k->process_noise_cov->data.fl;
    k->KalmGainMatr = k->gain->data.fl;
    k->PriorErrorCovariance = k->error_cov_pre->data.fl;
    k->PosterErrorCovariance = k->error_cov_post->data.fl;
    return k;
}

// A null filter is accepted and the caller's pointer is cleared, so a second release through it
// does nothing. Only a null address is an error.
void gxReleaseKalman(GxKalman** kalman) {
    if (!kalman) GX_Error(GX_ERR_NULL_POINTER, "null pointer");
    GxKalman* k = *kalman;
    if (!k) return;
    for (GxMat** m : {&k->state_pre, &k->state_post, &k->transition_matrix, &k->control_matrix,
                      &k->measurement_matrix, &k->process_noise_cov, &k->measurement_noise_cov,
                      &k->error_cov_pre, &k->gain, &k->error_cov_post})
        gxReleaseMat(m);
    delete k;
    *kalman = nullptr;
}

// Reads the posterior state and covariance and writes only the prior ones, so a second call
// without gxKalmanCorrect between repeats the same step. The returned matrix belongs to the
// filter.
const GxMat* gxKalmanPredict(GxKalman* k, const GxMat* control) {
    if (!k) GX_Error(GX_ERR_NULL_POINTER, "null filter");
    // x' = A x (+ B u)
    gxGEMM(k->transition_matrix, k->state_post, 1, nullptr, 0, k->state_pre);
    if (control && k->CP > 0) {
        checkVector(control, k->CP, "control");
        // state_pre is both addend and destination here, so A x must already be in it.
        gxGEMM(k->control_matrix, control, 1, k->state_pre, 1, k->state_pre);
    }
    // P' = A P A^t + Q
    Temp ap(k->DP, k->DP);
    gxGEMM(k->transition_matrix, k->error_cov_post, 1, nullptr, 0, ap.m);
    gxGEMM(ap.m, k->transition_matrix, 1, k->process_noise_cov, 1, k->error_cov_pre, GX_GEMM_B_T);
    return k->state_pre;
}

// Needs the prior that gxKalmanPredict left. With one dimension, P' = 4, H = 1, R = 4, x' = 10 and
// z = 12: S = 8, K = 0.5, the innovation is 2, x = 11 and P = 2.
const GxMat* gxKalmanCorrect(GxKalman* k, const GxMat* measurement) {
    if (!k) GX_Error(GX_ERR_NULL_POINTER, "null filter");
    checkVector(measurement, k->MP, "measurement");
    const int D = k->DP, M = k->MP;
    // S = H P' H^t + R, K = P' H^t S^-1
    Temp hp(M, D), s(M, M), sInv(M, M), pht(D, M);
    gxGEMM(k->measurement_matrix, k->error_cov_pre, 1, nullptr, 0, hp.m);
    gxGEMM(hp.m, k->measurement_matrix, 1, k->measurement_noise_cov, 1, s.m, GX_GEMM_B_T);
    gxInvert(s.m, sInv.m, GX_SVD);
    gxTranspose(hp.m, pht.m); // P' is symmetric: (H P')^t = P' H^t
    gxGEMM(pht.m, sInv.m, 1, nullptr, 0, k->gain);
    // x = x' + K (z - H x')
    Temp innovation(M, 1);
    GxMat z = gxMat(M, 1, GX_32FC1, measurement->data.ptr);
    gxGEMM(k->measurement_matrix, k->state_pre, -1, &z, 1, innovation.m);
    gxGEMM(k->gain, innovation.m, 1, k->state_pre, 1, k->state_post);
    // P = P' - K H P'
    gxGEMM(k->gain, hp.m, -1, k->error_cov_pre, 1, k->error_cov_post);
    return k->state_post;
}
