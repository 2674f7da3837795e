// gx, plain interface: window trackers over probability images and the Kalman filter.
#pragma once

#include "gx/shape.h"
#include "gycore/types.h"

// Moves window to the centroid of prob_image (one channel, 8U or 32F; weights are the
// pixel values) inside it, repeatedly, until it moves by less than criteria.epsilon pixels
// or for criteria.max_iter rounds. comp (may be null) receives the last window, the sum of
// the weights in it as area. Returns the number of rounds.
int gxMeanShift(const GxArr* prob_image, GxRect window, GxTermCriteria criteria,
                GxConnectedComp* comp);

// gxMeanShift, then the orientation and extent of the weights about the window found (a
// window 10 pixels larger on each side, clipped): box (may be null) gets their centroid,
// width and height of 4 standard deviations across and along the principal axis (width
// <= height), and the angle of the height axis in degrees in [0, 180); comp's window is the
// bounding rectangle of the ellipse the box describes and its area the weights' sum there.
int gxCamShift(const GxArr* prob_image, GxRect window, GxTermCriteria criteria,
               GxConnectedComp* comp, GxBox2D* box = nullptr);

// A linear Kalman filter over float matrices. The float pointers are the data of the
// matrices below them, continuous and row by row.
struct GxKalman {
    int MP; // measurement vector dimensions
    int DP; // state vector dimensions
    int CP; // control vector dimensions

    float* PosterState;           // = state_post->data.fl
    float* PriorState;            // = state_pre->data.fl
    float* DynamMatr;             // = transition_matrix->data.fl
    float* MeasurementMatr;       // = measurement_matrix->data.fl
    float* MNCovariance;          // = measurement_noise_cov->data.fl
    float* PNCovariance;          // = process_noise_cov->data.fl
    float* KalmGainMatr;          // = gain->data.fl
    float* PriorErrorCovariance;  // = error_cov_pre->data.fl
    float* PosterErrorCovariance; // = error_cov_post->data.fl

    GxMat* state_pre;             // x' = A x + B u
    GxMat* state_post;            // x = x' + K (z - H x')
    GxMat* transition_matrix;     // A
    GxMat* control_matrix;        // B (null without control)
    GxMat* measurement_matrix;    // H
    GxMat* process_noise_cov;     // Q
    GxMat* measurement_noise_cov; // R
    GxMat* error_cov_pre;         // P' = A P A^t + Q
    GxMat* gain;                  // K = P' H^t (H P' H^t + R)^-1
    GxMat* error_cov_post;        // P = (I - K H) P'
};

// All matrices start at zero.
GxKalman* gxCreateKalman(int dynam_params, int measure_params, int control_params = 0);
void gxReleaseKalman(GxKalman** kalman);
// Predicts the state (control may be null) and returns state_pre.
const GxMat* gxKalmanPredict(GxKalman* kalman, const GxMat* control = nullptr);
// Corrects by a measurement (MP x 1) and returns state_post. The innovation covariance is
// inverted by SVD, so an exact (zero-noise) measurement of a singular system still works.
const GxMat* gxKalmanCorrect(GxKalman* kalman, const GxMat* measurement);
