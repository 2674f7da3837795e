// "operations": the typed-matrix checks (Mat_ of bytes, integers, floats and float pairs).
#include "aoperations.hpp"

using namespace gx;

// All operands are built first as locals and then shared by reference with blocks of checks that
// run at once, in order. A failed check throws test_excep, which skips the rest, is reported at
// the bottom and turns the result into false. Some blocks change the shared matrices, so their
// order matters: the one that fills in eye has to run before the one that compares it with
// user_bytes.
bool GX_OperationsTest::test_typed_mat() {
    try {
        Mat_<float> onesCol(3, 1, 1.0f), biasCol(3, 1, 1.2f), negCol(2, 1, -2.0f);
        const Scalar offset15 = Scalar::all(15);
        float affine[6];
        affine_values(affine);
        Mat_<float> affineMat(2, 3, affine);

        // The column sum holds 1 + 3 * 1.2 = 4.6 in each element. Subtracting negCol adds 2 and
        // the offset adds 15, so each result is 2 * 4.6 times the sum of an affineMat row, plus
        // 17. The Mat conversions turn the sub-expressions into matrices before the next operator
        // is applied.
        Mat_<float> res =
            Mat(Mat(affineMat * 2) * Mat(onesCol + biasCol + biasCol + biasCol) - negCol) +
            offset15;
        // The same sum through a helper instead of operators. The two are later compared with a
        // tolerance of zero, so both routes must round alike.
        Mat res2 = explicit_affine_sum(affineMat, onesCol, biasCol, negCol, 2.0, offset15);
        Mat_<float> resS = affineMat * onesCol, resS2;
        // The weight of negCol is 0.0, so it adds nothing and the call must give the plain product
        // that the operator form gives in resS.
        gx::gemm(affineMat, onesCol, 1.0, negCol, 0.0, resS2, 0);

        Mat_<float> mat4x4(4, 4);
        theRNG().fill(mat4x4, RNG::UNIFORM, Scalar(0), Scalar(10));
        // Both selections cover rows 1 and 2 and columns 1 and 2: the rectangle is given as x, y,
        // width and height, while a Range leaves out its end.
        Mat_<float> roi1 = mat4x4(Rect(1, 1, 2, 2));
        Mat_<float> roi2 = mat4x4(Range(1, 3), Range(1, 3));

        Mat_<int> intMat10(3, 3, 10), intMat11(3, 3, 11);
        // A comparison of matrices writes 255 where it holds and 0 elsewhere, so this is the
        // expected mask when all nine elements pass.
        Mat_<uchar> resMat(3, 3, (uchar)255);
        // The values 4 (binary 100) and 1 (binary 001) share no bits. That makes their AND 0,
        // while OR, XOR and addition all give 5, so a few constant matrices serve as operands and
        // as expected results.
        Mat_<uchar> maskMat4(3, 3, (uchar)4), maskMat1(3, 3, (uchar)1), maskMat5(3, 3, (uchar)5);
        Mat_<uchar> maskMat0(3, 3, (uchar)0);
        Mat_<uchar> m;
        // From -3 follow posf = 3 and posf2 = 6, so posf - posf2 is -3 again and its absolute
        // value equals -negf.
        Mat_<float> negf(3, 3, -3.0f);
        Mat_<float> posf = -negf;
        Mat_<float> posf2 = posf * 2;
        Mat_<int> negi(3, 3, -3);

        // Starts as zeros in spite of its name. A later block first compares it with a zero matrix
        // and only then sets the diagonal.
        Mat_<uchar> eye = Mat_<uchar>::zeros(2, 2);
        Mat_<uchar> ones(2, 2, (uchar)1);
        uchar user_bytes[] = {1, 0, 0, 1};
        Mat_<uchar> matFromData(1, 4, user_bytes);
        Mat_<uchar> copy = matFromData.clone();

        // The determinant is 4.5 + 7.5 + 22 = 34, well away from zero, so the inverse exists and
        // float rounding stays small.
        float mt_data[] = {3, 1, -4, -5, 1, 0, 0, 1.1f, 1.5f};
        Mat_<float> mt(3, 3, mt_data);
        Mat_<float> mi = mt.inv();
        Mat_<float> d1 = Mat_<float>::eye(3, 3);
        Mat_<float> d2 = d1 * 2;
        Mat_<float> mt_tr = mt.t();
        Mat_<float> mi_tr = mi.t();
        Mat_<float> mi2 = mi * 2;
        Mat_<float> mf = mi.clone();
        // The output is also the first input, so this covers multiplication in place: mf starts as
        // the inverse and must end as the identity. The empty third operand has weight 0.
        gx::gemm(mf, mt, 1, Mat(), 0, mf);

        // Each block of checks is its own function, which keeps the compilation fast.
        [&] {
            if (!(norm(res, res2, NORM_INF) == 0)) throw test_excep("(res)  !=  (res2)  at l.462");
            if (!(norm(resS, resS2, NORM_INF) == 0))
                throw test_excep("(resS)  !=  (resS2)  at l.463");
            if (!(norm(roi1, roi2, NORM_INF) == 0))
                throw test_excep("(roi1)  !=  (roi2)  at l.472");
            // A rectangle from the origin with the full size must select the whole matrix.
            if (!(norm(mat4x4, mat4x4(Rect(Point(0, 0), mat4x4.size())), NORM_INF) == 0))
                throw test_excep(
                    "(mat4x4)  !=  (mat4x4(Rect(Point(0,0), mat4x4.size())))  at l.473");
        }();
        [&] {
            // Here and below, the larger matrix is put on either side so that both directions of
            // the ordering are covered, and equal inputs cover the equality case.
            check_exact(resMat, intMat10 == intMat10,
                        "(resMat)  !=  (intMat10 == intMat10)  at l.479");
            check_exact(resMat, intMat10 < intMat11,
                        "(resMat)  !=  (intMat10 < intMat11)  at l.480");
            check_exact(resMat, intMat11 > intMat10,
                        "(resMat)  !=  (intMat11 > intMat10)  at l.481");
            check_exact(resMat, intMat10 <= intMat11,
                        "(resMat)  !=  (intMat10 <= intMat11)  at l.482");
            check_exact(resMat, intMat11 >= intMat10,
                        "(resMat)  !=  (intMat11 >= intMat10)  at l.483");
            // The same relations against a double constant, which must compare by value with the
            // integer elements.
            check_exact(resMat, intMat10 == 10.0, "(resMat)  !=  (intMat10 == 10.0)  at l.485");
            check_exact(resMat, intMat10 < 11.0, "(resMat)  !=  (intMat10 < 11.0)  at l.486");
            check_exact(resMat, intMat11 > 10.0, "(resMat)  !=  (intMat11 > 10.0)  at l.487");
            check_exact(resMat, intMat10 <= 11.0, "(resMat)  !=  (intMat10 <= 11.0)  at l.488");
            check_exact(resMat, intMat11 >= 10.0, "(resMat)  !=  (intMat11 >= 10.0)  at l.489");
        }();
        [&] {
            // The AND of 4 and 1 is 0. The scalar forms that follow put the constant on either
            // side, and both must give the same result.
            check_exact(maskMat0, maskMat4 & maskMat1,
                        "(maskMat0)  !=  (maskMat4 & maskMat1)  at l.496");
            check_exact(maskMat0, Scalar(1) & maskMat4,
                        "(maskMat0)  !=  (Scalar(1) & maskMat4)  at l.497");
            check_exact(maskMat0, maskMat4 & Scalar(1),
                        "(maskMat0)  !=  (maskMat4 & Scalar(1))  at l.498");
            // The functions below write into their own input. Each case therefore works on a fresh
            // clone, which keeps maskMat4 at 4 for the later checks.
            m = maskMat4.clone();
            gx::bitwise_and(m, maskMat1, m);
            check_exact(maskMat0, m, "(maskMat0)  !=  (m)  at l.501");
            m = maskMat4.clone();
            gx::bitwise_and(m, Scalar(1), m);
            check_exact(maskMat0, m, "(maskMat0)  !=  (m)  at l.502");
            m = maskMat4.clone();
            // With no common bits, 4 | 1 is 5, and the XOR below gives 5 for the same reason.
            gx::bitwise_or(m, maskMat1, m);
            check_exact(maskMat5, m, "(maskMat5)  !=  (m)  at l.504");
            m = maskMat4.clone();
            gx::bitwise_xor(m, maskMat1, m);
            check_exact(maskMat5, m, "(maskMat5)  !=  (m)  at l.505");
            // OR of a matrix with itself leaves the values alone but makes the operand an
            // expression instead of a plain matrix. The next checks put such an expression on both
            // sides, on the left only and on the right only.
            check_exact(
                maskMat0, (maskMat4 | maskMat4) & (maskMat1 | maskMat1),
                "(maskMat0)  !=  ((maskMat4 | maskMat4) & (maskMat1 | maskMat1))  at l.507");
            check_exact(maskMat0, (maskMat4 | maskMat4) & maskMat1,
                        "(maskMat0)  !=  ((maskMat4 | maskMat4) & maskMat1)  at l.508");
            check_exact(maskMat0, maskMat4 & (maskMat1 | maskMat1),
                        "(maskMat0)  !=  (maskMat4 & (maskMat1 | maskMat1))  at l.509");
            // The inner OR gives 5, and 5 ^ 5 is 0.
            check_exact(maskMat0, maskMat5 ^ (maskMat4 | maskMat1),
                        "(maskMat0)  !=  (maskMat5 ^ (maskMat4 | maskMat1))  at l.511");
            check_exact(maskMat0, Scalar(5) ^ (maskMat4 | Scalar(1)),
                        "(maskMat0)  !=  (Scalar(5) ^ (maskMat4 | Scalar(1)))  at l.512");
            // The inner XOR gives 5, which adds no new bits to 5.
            check_exact(maskMat5, maskMat5 | (maskMat4 ^ maskMat1),
                        "(maskMat5)  !=  (maskMat5 | (maskMat4 ^ maskMat1))  at l.514");
            check_exact(maskMat5, maskMat5 | (maskMat4 ^ Scalar(1)),
                        "(maskMat5)  !=  (maskMat5 | (maskMat4 ^ Scalar(1)))  at l.515");
            // In one byte, ~1 is 254, and flipping all eight bits of 1 with 0xFF gives 254 too.
            check_exact(~maskMat1, maskMat1 ^ 0xFF, "(~maskMat1)  !=  (maskMat1 ^ 0xFF)  at l.517");
            check_exact(~(maskMat1 | maskMat1), maskMat1 ^ 0xFF,
                        "(~(maskMat1 | maskMat1))  !=  (maskMat1 ^ 0xFF)  at l.518");
        }();
        [&] {
            // The sum 1 + 4 = 5 is taken with a matrix, a Scalar and a plain number, with the
            // constant on either side.
            check_exact(maskMat1 + maskMat4, maskMat5,
                        "(maskMat1 + maskMat4)  !=  (maskMat5)  at l.520");
            check_exact(maskMat1 + Scalar(4), maskMat5,
                        "(maskMat1 + Scalar(4))  !=  (maskMat5)  at l.521");
            check_exact(Scalar(4) + maskMat1, maskMat5,
                        "(Scalar(4) + maskMat1)  !=  (maskMat5)  at l.522");
            check_exact(Scalar(4) + (maskMat1 & maskMat1), maskMat5,
                        "(Scalar(4) + (maskMat1 & maskMat1))  !=  (maskMat5)  at l.523");
            check_exact(maskMat1 + 4.0, maskMat5, "(maskMat1 + 4.0)  !=  (maskMat5)  at l.525");
            // Masking with 0xFF keeps all byte values, so only the form of the left operand
            // changes.
            check_exact((maskMat1 & 0xFF) + 4.0, maskMat5,
                        "((maskMat1 & 0xFF) + 4.0)  !=  (maskMat5)  at l.526");
            check_exact(4.0 + maskMat1, maskMat5, "(4.0 + maskMat1)  !=  (maskMat5)  at l.527");
            // In-place addition, again on a new clone for each case because the destination is the
            // first input.
            m = maskMat4.clone();
            gx::add(m, Scalar(1), m);
            check_exact(m, maskMat5, "(m)  !=  (maskMat5)  at l.529");
            m = maskMat4.clone();
            gx::add(m, maskMat1, m);
            check_exact(m, maskMat5, "(m)  !=  (maskMat5)  at l.530");
            m = maskMat4.clone();
            gx::add(m, Mat(maskMat1 | maskMat1), m);
            check_exact(m, maskMat5, "(m)  !=  (maskMat5)  at l.531");
            // The reverse of the sums above, 5 - 1 = 4, with plain matrices and with expressions
            // as operands.
            check_exact(maskMat5 - maskMat1, maskMat4,
                        "(maskMat5 - maskMat1)  !=  (maskMat4)  at l.533");
            check_exact(maskMat5 - Scalar(1), maskMat4,
                        "(maskMat5 - Scalar(1))  !=  (maskMat4)  at l.534");
            check_exact((maskMat5 | maskMat5) - Scalar(1), maskMat4,
                        "((maskMat5 | maskMat5) - Scalar(1))  !=  (maskMat4)  at l.535");
            check_exact(maskMat5 - 1, maskMat4, "(maskMat5 - 1)  !=  (maskMat4)  at l.536");
            check_exact((maskMat5 | maskMat5) - 1, maskMat4,
                        "((maskMat5 | maskMat5) - 1)  !=  (maskMat4)  at l.537");
            check_exact(
                (maskMat5 | maskMat5) - (maskMat1 | maskMat1), maskMat4,
                "((maskMat5 | maskMat5) - (maskMat1 | maskMat1))  !=  (maskMat4)  at l.538");
            // Minimum and maximum are taken element by element, so constant inputs of 1 and 5 must
            // give back one of the two inputs unchanged.
            check_exact(maskMat1, min(maskMat1, maskMat5),
                        "(maskMat1)  !=  (min(maskMat1, maskMat5))  at l.540");
            check_exact(maskMat5, max(maskMat1, maskMat5),
                        "(maskMat5)  !=  (max(maskMat1, maskMat5))  at l.541");
            m = maskMat5.clone();
            // The elements are unsigned but the scalar is negative. The sign must survive until
            // the sum is formed, so that 5 + (-1) gives 4.
            gx::add(m, Scalar(-1), m);
            check_exact(m, maskMat4, "(m)  !=  (maskMat4)  at l.543");
            m = maskMat5.clone();
            gx::subtract(m, maskMat1, m);
            check_exact(m, maskMat4, "(m)  !=  (maskMat4)  at l.544");
            m = maskMat5.clone();
            gx::subtract(m, Mat(maskMat1 | maskMat1), m);
            check_exact(m, maskMat4, "(m)  !=  (maskMat4)  at l.545");
            m = maskMat4.clone();
            // The compound operators change m itself: 4 | 1 gives 5 here, and 5 ^ 1 gives 4 below.
            m |= Scalar(1);
            check_exact(maskMat5, m, "(maskMat5)  !=  (m)  at l.547");
            m = maskMat5.clone();
            m ^= Scalar(1);
            check_exact(maskMat4, m, "(maskMat4)  !=  (m)  at l.548");
        }();
        [&] {
            check_exact(maskMat1, maskMat4 / 4.0, "(maskMat1)  !=  (maskMat4/4.0)  at l.550");
            check_exact(abs(negf), -negf, "(abs(negf))  !=  (-negf)  at l.557");
            check_exact(abs(posf - posf2), -negf, "(abs(posf - posf2))  !=  (-negf)  at l.558");
            // For integers, -3 & -3 is still -3, so negating that expression gives 3, the same as
            // the absolute value.
            check_exact(abs(negi), -(negi & negi), "(abs(negi))  !=  (-(negi & negi))  at l.559");
            check_exact(5.0 - maskMat4, maskMat1, "(5.0 - maskMat4)  !=  (maskMat1)  at l.561");
            // The scale belongs to the product: 4 * 4 * 0.25 = 4. The next two checks reach 4 with
            // an expression as the second factor, as 4 * (1 * 4) * 0.25 and as 4 * (4 / 4).
            check_exact(maskMat4.mul(maskMat4, 0.25), maskMat4,
                        "(maskMat4.mul(maskMat4, 0.25))  !=  (maskMat4)  at l.564");
            check_exact(maskMat4.mul(maskMat1 * 4, 0.25), maskMat4,
                        "(maskMat4.mul(maskMat1 * 4, 0.25))  !=  (maskMat4)  at l.565");
            check_exact(maskMat4.mul(maskMat4 / 4), maskMat4,
                        "(maskMat4.mul(maskMat4 / 4))  !=  (maskMat4)  at l.566");
            check_exact(maskMat4 / maskMat4, maskMat1,
                        "(maskMat4 / maskMat4)  !=  (maskMat1)  at l.571");
            check_exact(4.0 / maskMat4, maskMat1, "(4.0 / maskMat4)  !=  (maskMat1)  at l.572");
            m = maskMat4.clone();
            // A type of -1 keeps the element type, and 4 * 0.25 + 0 gives 1. Source and
            // destination are the same matrix.
            m.convertTo(m, -1, 0.25, 0);
            check_exact(m, maskMat1, "(m)  !=  (maskMat1)  at l.573");
        }();
        [&] {
            // The mutable and the const iterator must visit the same elements: nine times -3 gives
            // -27 on both sides, so the difference has to be zero.
            int sum = 0, copy_sum = 0;
            for (Mat_<int>::iterator it = negi.begin(); it != negi.end(); ++it) sum += *it;
            const Mat_<int> negi_copy = negi.clone();
            for (Mat_<int>::const_iterator it = negi_copy.begin(); it != negi_copy.end(); ++it)
                copy_sum += *it;
            if (sum - copy_sum != 0) throw test_excep();
            // All elements are -3, so different columns, rows and the diagonal must agree wherever
            // the selection starts.
            check_exact(negi.col(1), negi.col(2), "(negi.col(1))  !=  (negi.col(2))  at l.596");
            check_exact(negi.row(1), negi.row(2), "(negi.row(1))  !=  (negi.row(2))  at l.597");
            check_exact(negi.col(1), negi.diag(), "(negi.col(1))  !=  (negi.diag())  at l.598");
        }();
        [&] {
            check_exact(Mat_<uchar>::zeros(Size(2, 2)), eye,
                        "(Mat_<uchar>::zeros(Size(2, 2)))  !=  (eye)  at l.614");
            // Sets the diagonal through two kinds of element access, by point and by row then
            // column. From here on eye is the identity, which the next block also relies on.
            eye(Point(0, 0)) = 1;
            eye[1][1] = 1;
            check_exact(Mat_<uchar>::eye(2, 2), eye,
                        "(Mat_<uchar>::eye(2, 2))  !=  (eye)  at l.617");
            check_exact(eye, Mat_<uchar>::eye(Size(2, 2)),
                        "(eye)  !=  (Mat_<uchar>::eye(Size(2,2)))  at l.618");
            check_exact(ones, Mat_<uchar>::ones(Size(2, 2)),
                        "(ones)  !=  (Mat_<uchar>::ones(Size(2,2)))  at l.621");
            check_exact(Mat_<uchar>::ones(2, 2), ones,
                        "(Mat_<uchar>::ones(2, 2))  !=  (ones)  at l.622");
            // The row step is in bytes. Two pairs of floats take 16 bytes and one takes 8, so the
            // quotient of 2 shows rows without padding.
            Mat_<Vec2f> pairs(2, 2, Vec2f(1, 0));
            if (pairs.step / sizeof(Vec2f) != 2) throw test_excep();
        }();
        [&] {
            // Read row by row, the identity is 1, 0, 0, 1, the same as user_bytes. This depends on
            // the diagonal set in the block before.
            check_exact(matFromData, eye.reshape(1),
                        "(matFromData)  !=  (eye.reshape(1))  at l.631");
            // The first element is read through the typed accessor and through the raw data
            // pointer, for the matrix built on the array and for its clone.
            if (matFromData(Point(0, 0)) != user_bytes[0]) throw test_excep();
            if (copy(Point(0, 0)) != user_bytes[0]) throw test_excep();
            if (matFromData.data[0] != user_bytes[0]) throw test_excep();
            if (copy.data[0] != user_bytes[0]) throw test_excep();
            // A one by one selection at the origin must have exactly that size and hold the first
            // diagonal element, 1.
            Mat_<uchar> corner = eye(Rect(0, 0, 1, 1));
            if (corner.cols != 1) throw test_excep();
            if (corner.rows != 1) throw test_excep();
            if (corner(0, 0) != user_bytes[0]) throw test_excep();
        }();
        [&] {
            // The inverse is rounded to float, so these products are compared with a tolerance and
            // not exactly. Doubling the inverse doubles the identity.
            check_near(mi2 * mt, d2, "(mi2 * mt)  !=(eps)  (d2)  at l.670");
            check_near(mi * mt, d1, "(mi * mt)  !=(eps)  (d1)  at l.671");
            // The transposes multiply in swapped order: the transpose of mi * mt is mt_tr * mi_tr,
            // which must again be the identity.
            check_near(mt_tr * mi_tr, d1, "(mt_tr * mi_tr)  !=(eps)  (d1)  at l.672");
            check_near(mf, d1, "(mf)  !=(eps)  (d1)  at l.675");
        }();
    } catch (const test_excep& e) {
        // Only test_excep is caught here; an exception of another type passes on to the caller.
        report(e);
        return false;
    }
    return true;
}
