// "operations": the matrix-expression checks, on 16-bit, 32-bit integer and float matrices.
#include "aoperations.hpp"

using namespace gx;

// Builds the operands first, then runs the groups of checks in order. The first check that fails
// throws out of its group to the catch at the end, so later checks do not run. The groups share
// the operands and the scratch matrix m by reference, and two of them leave a value in m that the
// next group checks, so their order must be kept.
bool GX_OperationsTest::test_mat_expressions() {
    try {
        Mat onesCol = filled(3, 1, GX_32F, 1.0);
        Mat biasCol = filled(3, 1, GX_32F, 1.2);
        Mat negCol = filled(2, 1, GX_32F, -1.0);
        const Scalar offset15 = Scalar::all(15);
        float affine[6];
        affine_values(affine);
        Mat affineMat(2, 3, GX_32F, affine);

        // The sum is written as one expression, where explicit_affine_sum makes one add call per
        // term. The terms stand in the same order, since the comparison is exact. Each element is
        // 1 + 3 * 1.2 = 4.6, up to rounding.
        Mat res = onesCol + biasCol + biasCol + biasCol;
        // The factor 2 is applied to the matrix here and passed as alpha in the explicit version.
        // Doubling a float loses no precision, so the two can agree exactly. Row 0 gives 2 * 4.6 +
        // 1 + 15 = 25.2, up to rounding.
        res = Mat(Mat(affineMat * 2) * res - negCol) + offset15;
        Mat res2 = explicit_affine_sum(affineMat, onesCol, biasCol, negCol, 2.0, offset15);

        Mat mat4x4(4, 4, GX_32F);
        theRNG().fill(mat4x4, RNG::UNIFORM, Scalar(0), Scalar(10));
        Mat roi1 = mat4x4(Rect(1, 1, 2, 2));
        // The end of a Range is excluded, so 1 to 3 selects indices 1 and 2, the same four
        // elements as the Rect at x 1, y 1 with width and height 2.
        Mat roi2 = mat4x4(Range(1, 3), Range(1, 3));

        Mat intMat10 = filled(3, 3, GX_32S, 10), intMat11 = filled(3, 3, GX_32S, 11);
        // A comparison of matrices yields 8-bit elements with 255 where it holds. The comparisons
        // below are chosen to hold everywhere, so this one matrix is the expected result for them.
        Mat resMat = filled(3, 3, GX_8U, 255);
        // In binary the values are 4 = 100, 1 = 001 and 5 = 101. As 4 and 1 share no bit, 4 & 1 is
        // 0, and 4 | 1, 4 ^ 1 and 4 + 1 are all 5, which lets a few constants serve as expected
        // results throughout.
        Mat maskMat4 = filled(3, 3, GX_16S, 4), maskMat1 = filled(3, 3, GX_16S, 1);
        Mat maskMat5 = filled(3, 3, GX_16S, 5), maskMat0 = filled(3, 3, GX_16S, 0);
        // Scratch matrix for the compound assignments. It is declared outside the groups because
        // its value is carried from one group to the next in two places.
        Mat m;

        // The determinant is 3 * 1.5 + 7.5 + 22 = 34, far from zero, so the matrix has an inverse
        // and the products with it can be held to a small tolerance.
        float mt_data[] = {3, 1, -4, -5, 1, 0, 0, 1.1f, 1.5f};
        Mat mt(3, 3, GX_32F, mt_data);
        Mat mi = mt.inv();
        // The expected results of the matrix products: mi * mt gives the identity d1, and a factor
        // of 2 on either side gives d2.
        Mat d1 = Mat::eye(3, 3, GX_32F);
        Mat d2 = d1 * 2;
        Mat mt_tr = mt.t();
        // The transpose of a product reverses its factors, so mt_tr * mi_tr is the transpose of mi
        // * mt and again the identity.
        Mat mi_tr = mi.t();
        Mat mi2 = mi * 2;

        // Each group of checks is its own function, which keeps the compilation fast.
        [&] {
            check_exact(res, res2, "(res)  !=  (res2)  at l.122");
            check_exact(roi1, roi2, "(roi1)  !=  (roi2)  at l.130");
            check_exact(mat4x4, mat4x4(Rect(Point(0, 0), mat4x4.size())),
                        "(mat4x4)  !=  (mat4x4(Rect(Point(0,0), mat4x4.size())))  at l.131");
        }();
        // Comparisons of two matrices, then of a matrix and a number on either side. The data are
        // integers, so equality is well defined: 10 against 10 or 11.
        [&] {
            check_exact(resMat, intMat10 == intMat10,
                        "(resMat)  !=  (intMat10 == intMat10)  at l.137");
            check_exact(resMat, intMat10 < intMat11,
                        "(resMat)  !=  (intMat10 < intMat11)  at l.138");
            check_exact(resMat, intMat11 > intMat10,
                        "(resMat)  !=  (intMat11 > intMat10)  at l.139");
            // The operands differ here, so <= and >= are tested through their strict part;
            // equality is covered by the == check above.
            check_exact(resMat, intMat10 <= intMat11,
                        "(resMat)  !=  (intMat10 <= intMat11)  at l.140");
            check_exact(resMat, intMat11 >= intMat10,
                        "(resMat)  !=  (intMat11 >= intMat10)  at l.141");
            check_exact(resMat, intMat11 != intMat10,
                        "(resMat)  !=  (intMat11 != intMat10)  at l.142");
            check_exact(resMat, intMat10 == 10.0, "(resMat)  !=  (intMat10 == 10.0)  at l.144");
            // With the number on the left an ordering has to be mirrored, not merely have its
            // operands swapped: 11.0 > intMat10 means intMat10 < 11.0. For == and != the swap
            // alone is enough.
            check_exact(resMat, 10.0 == intMat10, "(resMat)  !=  (10.0 == intMat10)  at l.145");
            check_exact(resMat, intMat10 < 11.0, "(resMat)  !=  (intMat10 < 11.0)  at l.146");
            check_exact(resMat, 11.0 > intMat10, "(resMat)  !=  (11.0 > intMat10)  at l.147");
            check_exact(resMat, 10.0 < intMat11, "(resMat)  !=  (10.0 < intMat11)  at l.148");
            check_exact(resMat, 11.0 >= intMat10, "(resMat)  !=  (11.0 >= intMat10)  at l.149");
            check_exact(resMat, 10.0 <= intMat11, "(resMat)  !=  (10.0 <= intMat11)  at l.150");
            check_exact(resMat, 10.0 != intMat11, "(resMat)  !=  (10.0 != intMat11)  at l.151");
            check_exact(resMat, intMat11 != 10.0, "(resMat)  !=  (intMat11 != 10.0)  at l.152");
        }();
        // Bitwise operators on matrices, scalars and nested expressions, in both operand orders
        // where a scalar takes part. Operands such as maskMat1 | maskMat1 keep the value 1 but
        // make the operand an expression instead of a plain matrix.
        [&] {
            check_exact(maskMat0, maskMat4 & maskMat1,
                        "(maskMat0)  !=  (maskMat4 & maskMat1)  at l.160");
            check_exact(maskMat0, Scalar(1) & maskMat4,
                        "(maskMat0)  !=  (Scalar(1) & maskMat4)  at l.161");
            check_exact(maskMat0, maskMat4 & Scalar(1),
                        "(maskMat0)  !=  (maskMat4 & Scalar(1))  at l.162");
            // The compound operators change m, so each case starts from a fresh clone and maskMat4
            // keeps its 4s for the later checks.
            m = maskMat4.clone();
            m &= maskMat1;
            check_exact(maskMat0, m, "(maskMat0)  !=  (m)  at l.165");
            m = maskMat4.clone();
            m &= (maskMat1 | maskMat1);
            check_exact(maskMat0, m, "(maskMat0)  !=  (m)  at l.166");
            m = maskMat4.clone();
            // The right side is an arithmetic expression worth 1 * 2 - 1 = 1, so the result is
            // still 4 & 1 = 0.
            m &= (maskMat1 * 2 - maskMat1);
            check_exact(maskMat0, m, "(maskMat0)  !=  (m)  at l.167");
            m = maskMat4.clone();
            m &= Scalar(1);
            check_exact(maskMat0, m, "(maskMat0)  !=  (m)  at l.169");
            m = maskMat4.clone();
            // Sets the low bit: 100 | 001 = 101, which is 5.
            m |= maskMat1;
            check_exact(maskMat5, m, "(maskMat5)  !=  (m)  at l.170");
            m = maskMat5.clone();
            // Clears the low bit again: 101 ^ 001 = 100, which is 4.
            m ^= maskMat1;
            check_exact(maskMat4, m, "(maskMat4)  !=  (m)  at l.171");
            m = maskMat4.clone();
            m |= (maskMat1 * 2 - maskMat1);
            check_exact(maskMat5, m, "(maskMat5)  !=  (m)  at l.172");
            m = maskMat5.clone();
            m ^= (maskMat1 * 2 - maskMat1);
            check_exact(maskMat4, m, "(maskMat4)  !=  (m)  at l.173");
            m = maskMat4.clone();
            m |= Scalar(1);
            check_exact(maskMat5, m, "(maskMat5)  !=  (m)  at l.175");
            m = maskMat5.clone();
            m ^= Scalar(1);
            check_exact(maskMat4, m, "(maskMat4)  !=  (m)  at l.176");
            // Both operands are expressions here; the two checks after it make just one side an
            // expression. The value stays 4 & 1 = 0.
            check_exact(
                maskMat0, (maskMat4 | maskMat4) & (maskMat1 | maskMat1),
                "(maskMat0)  !=  ((maskMat4 | maskMat4) & (maskMat1 | maskMat1))  at l.180");
            check_exact(maskMat0, (maskMat4 | maskMat4) & maskMat1,
                        "(maskMat0)  !=  ((maskMat4 | maskMat4) & maskMat1)  at l.181");
            check_exact(maskMat0, maskMat4 & (maskMat1 | maskMat1),
                        "(maskMat0)  !=  (maskMat4 & (maskMat1 | maskMat1))  at l.182");
            // The roles are reversed, with the 1s in the matrix and the 4 in the scalar: 1 & 4 =
            // 0.
            check_exact(maskMat0, (maskMat1 | maskMat1) & Scalar(4),
                        "(maskMat0)  !=  ((maskMat1 | maskMat1) & Scalar(4))  at l.183");
            check_exact(maskMat0, Scalar(4) & (maskMat1 | maskMat1),
                        "(maskMat0)  !=  (Scalar(4) & (maskMat1 | maskMat1))  at l.184");
            // 4 | 1 rebuilds 5, and 5 ^ 5 cancels to 0.
            check_exact(maskMat0, maskMat5 ^ (maskMat4 | maskMat1),
                        "(maskMat0)  !=  (maskMat5 ^ (maskMat4 | maskMat1))  at l.186");
            check_exact(maskMat0, (maskMat4 | maskMat1) ^ maskMat5,
                        "(maskMat0)  !=  ((maskMat4 | maskMat1) ^ maskMat5)  at l.187");
            // The sum 4 + 1 has the same bits as 4 | 1, so the exclusive or of two such sums is 0.
            check_exact(
                maskMat0, (maskMat4 + maskMat1) ^ (maskMat4 + maskMat1),
                "(maskMat0)  !=  ((maskMat4 + maskMat1) ^ (maskMat4 + maskMat1))  at l.188");
            check_exact(maskMat0, Scalar(5) ^ (maskMat4 | Scalar(1)),
                        "(maskMat0)  !=  (Scalar(5) ^ (maskMat4 | Scalar(1)))  at l.189");
            // 101 ^ 100 leaves the low bit, so the expected matrix holds 1 and not 0.
            check_exact(maskMat1, Scalar(5) ^ maskMat4,
                        "(maskMat1)  !=  (Scalar(5) ^ maskMat4)  at l.190");
            check_exact(maskMat0, Scalar(5) ^ (maskMat4 + maskMat1),
                        "(maskMat0)  !=  (Scalar(5) ^ (maskMat4 + maskMat1))  at l.191");
            check_exact(maskMat5, Scalar(5) | (maskMat4 + maskMat1),
                        "(maskMat5)  !=  (Scalar(5) | (maskMat4 + maskMat1))  at l.192");
            check_exact(maskMat0, (maskMat4 + maskMat1) ^ Scalar(5),
                        "(maskMat0)  !=  ((maskMat4 + maskMat1) ^ Scalar(5))  at l.193");
            // 4 ^ 1 is already 5, so combining it with 5 by | changes nothing.
            check_exact(maskMat5, maskMat5 | (maskMat4 ^ maskMat1),
                        "(maskMat5)  !=  (maskMat5 | (maskMat4 ^ maskMat1))  at l.195");
            check_exact(maskMat5, (maskMat4 ^ maskMat1) | maskMat5,
                        "(maskMat5)  !=  ((maskMat4 ^ maskMat1) | maskMat5)  at l.196");
            check_exact(maskMat5, maskMat5 | (maskMat4 ^ Scalar(1)),
                        "(maskMat5)  !=  (maskMat5 | (maskMat4 ^ Scalar(1)))  at l.197");
            check_exact(maskMat5, (maskMat4 | maskMat4) | Scalar(1),
                        "(maskMat5)  !=  ((maskMat4 | maskMat4) | Scalar(1))  at l.198");
            check_exact(maskMat5, Scalar(1) | (maskMat4 | maskMat4),
                        "(maskMat5)  !=  (Scalar(1) | (maskMat4 | maskMat4))  at l.199");
            check_exact(maskMat5, Scalar(1) | maskMat4,
                        "(maskMat5)  !=  (Scalar(1) | maskMat4)  at l.200");
            // Both sides are worth 5, from 5 | 5 and from 4 ^ 1, so the outer | gives 5.
            check_exact(
                maskMat5, (maskMat5 | maskMat5) | (maskMat4 ^ maskMat1),
                "(maskMat5)  !=  ((maskMat5 | maskMat5) | (maskMat4 ^ maskMat1))  at l.201");
        }();
        // Elementwise minimum and maximum of 1 and 5, with plain matrices and expressions as
        // arguments, then the bitwise complement.
        [&] {
            check_exact(maskMat1, min(maskMat1, maskMat5),
                        "(maskMat1)  !=  (min(maskMat1, maskMat5))  at l.203");
            // The Mat around the first argument evaluates it, so this call pairs a matrix with an
            // expression, whereas the first call takes two plain matrices.
            check_exact(
                maskMat1, min(Mat(maskMat1 | maskMat1), maskMat5 | maskMat5),
                "(maskMat1)  !=  (min(Mat(maskMat1 | maskMat1), maskMat5 | maskMat5))  at l.204");
            check_exact(maskMat5, max(maskMat1, maskMat5),
                        "(maskMat5)  !=  (max(maskMat1, maskMat5))  at l.205");
            check_exact(
                maskMat5, max(Mat(maskMat1 | maskMat1), maskMat5 | maskMat5),
                "(maskMat5)  !=  (max(Mat(maskMat1 | maskMat1), maskMat5 | maskMat5))  at l.206");
            check_exact(maskMat1, min(maskMat1, maskMat5 | maskMat5),
                        "(maskMat1)  !=  (min(maskMat1, maskMat5 | maskMat5))  at l.208");
            check_exact(maskMat1, min(maskMat1 | maskMat1, maskMat5),
                        "(maskMat1)  !=  (min(maskMat1 | maskMat1, maskMat5))  at l.209");
            check_exact(maskMat5, max(maskMat1 | maskMat1, maskMat5),
                        "(maskMat5)  !=  (max(maskMat1 | maskMat1, maskMat5))  at l.210");
            check_exact(maskMat5, max(maskMat1, maskMat5 | maskMat5),
                        "(maskMat5)  !=  (max(maskMat1, maskMat5 | maskMat5))  at l.211");
            // In a signed 16-bit element -1 has every bit set, so the exclusive or flips all bits
            // just as ~ does: both sides are -2.
            check_exact(~maskMat1, maskMat1 ^ -1, "(~maskMat1)  !=  (maskMat1 ^ -1)  at l.213");
            check_exact(~(maskMat1 | maskMat1), maskMat1 ^ -1,
                        "(~(maskMat1 | maskMat1))  !=  (maskMat1 ^ -1)  at l.214");
        }();
        // Sums, differences and scaling by numbers, nested in many shapes. The factors and
        // constants are chosen so that each final value is a small integer that a 16-bit element
        // holds exactly, which is why the comparisons can be exact.
        [&] {
            check_exact(maskMat1, maskMat4 / 4.0, "(maskMat1)  !=  (maskMat4/4.0)  at l.216");
            // 1 - 5 is -4, which needs the signed element type; the right side reaches it by
            // negating 4.
            check_exact(1.0 - (maskMat5 | maskMat5), -maskMat4,
                        "(1.0 - (maskMat5 | maskMat5))  !=  (-maskMat4)  at l.220");
            check_exact((maskMat4 | maskMat4) * 1.0 + 1.0, maskMat5,
                        "((maskMat4 | maskMat4) * 1.0 + 1.0)  !=  (maskMat5)  at l.221");
            check_exact(1.0 + (maskMat4 | maskMat4) * 1.0, maskMat5,
                        "(1.0 + (maskMat4 | maskMat4) * 1.0)  !=  (maskMat5)  at l.222");
            check_exact((maskMat5 | maskMat5) * 1.0 - 1.0, maskMat4,
                        "((maskMat5 | maskMat5) * 1.0 - 1.0)  !=  (maskMat4)  at l.223");
            // A number minus an expression has to negate the matrix part and keep the number: 5 -
            // 4 * 1 = 1.
            check_exact(5.0 - (maskMat4 | maskMat4) * 1.0, maskMat1,
                        "(5.0 - (maskMat4 | maskMat4) * 1.0)  !=  (maskMat1)  at l.224");
            // The two halves have to add up before the result becomes 16-bit integers: 4 + 0.5 +
            // 0.5 = 5, whereas storing 4.5 in between would lose the fraction.
            check_exact((maskMat4 | maskMat4) * 1.0 + 0.5 + 0.5, maskMat5,
                        "((maskMat4 | maskMat4) * 1.0 + 0.5 + 0.5)  !=  (maskMat5)  at l.225");
            check_exact(0.5 + ((maskMat4 | maskMat4) * 1.0 + 0.5), maskMat5,
                        "(0.5 + ((maskMat4 | maskMat4) * 1.0 + 0.5))  !=  (maskMat5)  at l.226");
            check_exact(((maskMat4 | maskMat4) * 1.0 + 2.0) - 1.0, maskMat5,
                        "(((maskMat4 | maskMat4) * 1.0 + 2.0) - 1.0)  !=  (maskMat5)  at l.227");
            // The minus applies to the constant inside the parentheses as well: 5 - (1 + 3) = 1.
            // Negating the matrix part alone would give 5 - 1 + 3 = 7.
            check_exact(5.0 - ((maskMat1 | maskMat1) * 1.0 + 3.0), maskMat1,
                        "(5.0 - ((maskMat1 | maskMat1) * 1.0 + 3.0))  !=  (maskMat1)  at l.228");
            // The outer factor must reach both terms: (1 * 2 + 2) * 1.25 = 5. Scaling the matrix
            // term alone would give 2.5 + 2 = 4.5.
            check_exact(((maskMat1 | maskMat1) * 2.0 + 2.0) * 1.25, maskMat5,
                        "(( (maskMat1 | maskMat1) * 2.0 + 2.0) * 1.25)  !=  (maskMat5)  at l.229");
            check_exact(1.25 * ((maskMat1 | maskMat1) * 2.0 + 2.0), maskMat5,
                        "(1.25 * ( (maskMat1 | maskMat1) * 2.0 + 2.0))  !=  (maskMat5)  at l.230");
            // Negation flips the scaled term and the constant: -(-2 + 1) = 1.
            check_exact(-((maskMat1 | maskMat1) * (-2.0) + 1.0), maskMat1,
                        "(-( (maskMat1 | maskMat1) * (-2.0) + 1.0))  !=  (maskMat1)  at l.231");
            // A weighted sum of two matrices plus a constant: 1 + 4 * 0.5 + 2 = 5. The next checks
            // add to this form, subtract from it and scale it.
            check_exact(maskMat1 * 1.0 + maskMat4 * 0.5 + 2.0, maskMat5,
                        "(maskMat1 * 1.0 + maskMat4 * 0.5 + 2.0)  !=  (maskMat5)  at l.232");
            check_exact(
                1.0 + (maskMat1 * 1.0 + maskMat4 * 0.5 + 1.0), maskMat5,
                "(1.0 + (maskMat1 * 1.0 + maskMat4 * 0.5 + 1.0))  !=  (maskMat5)  at l.233");
            check_exact(
                (maskMat1 * 1.0 + maskMat4 * 0.5 + 2.0) - 1.0, maskMat4,
                "((maskMat1 * 1.0 + maskMat4 * 0.5 + 2.0) - 1.0)  !=  (maskMat4)  at l.234");
            // The whole weighted sum is subtracted: 5 - (1 + 2 + 1) = 1.
            check_exact(
                5.0 - (maskMat1 * 1.0 + maskMat4 * 0.5 + 1.0), maskMat1,
                "(5.0 - (maskMat1 * 1.0 + maskMat4 * 0.5 + 1.0))  !=  (maskMat1)  at l.235");
            // Both weights and the constant are scaled: (1 + 2 + 1) * 1.25 = 5.
            check_exact((maskMat1 * 1.0 + maskMat4 * 0.5 + 1.0) * 1.25, maskMat5,
                        "((maskMat1 * 1.0 + maskMat4 * 0.5 + 1.0)*1.25)  !=  (maskMat5)  at l.236");
            check_exact(
                1.25 * (maskMat1 * 1.0 + maskMat4 * 0.5 + 1.0), maskMat5,
                "(1.25 * (maskMat1 * 1.0 + maskMat4 * 0.5 + 1.0))  !=  (maskMat5)  at l.237");
            // Negation turns the signs of three terms at once: -(2 - 4 + 1) = 1.
            check_exact(-(maskMat1 * 2.0 + maskMat4 * (-1) + 1.0), maskMat1,
                        "(-(maskMat1 * 2.0 + maskMat4 * (-1) + 1.0))  !=  (maskMat1)  at l.238");
            check_exact((maskMat1 * 1.0 + maskMat4), maskMat5,
                        "((maskMat1 * 1.0 + maskMat4))  !=  (maskMat5)  at l.239");
            check_exact((maskMat4 + maskMat1 * 1.0), maskMat5,
                        "((maskMat4 + maskMat1 * 1.0))  !=  (maskMat5)  at l.240");
            // A scaled matrix with a constant meets a plain matrix: (3 + 1) + 1 = 5. The constant
            // must survive the merge, or the result would be 4.
            check_exact((maskMat1 * 3.0 + 1.0) + maskMat1, maskMat5,
                        "((maskMat1 * 3.0 + 1.0) + maskMat1)  !=  (maskMat5)  at l.241");
            check_exact(maskMat1 + (maskMat1 * 3.0 + 1.0), maskMat5,
                        "(maskMat1 + (maskMat1 * 3.0 + 1.0))  !=  (maskMat5)  at l.242");
            check_exact(maskMat1 * 4.0 + (maskMat1 | maskMat1), maskMat5,
                        "(maskMat1*4.0 + (maskMat1 | maskMat1))  !=  (maskMat5)  at l.243");
            check_exact((maskMat1 | maskMat1) + maskMat1 * 4.0, maskMat5,
                        "((maskMat1 | maskMat1) + maskMat1*4.0)  !=  (maskMat5)  at l.244");
            check_exact((maskMat1 * 3.0 + 1.0) + (maskMat1 | maskMat1), maskMat5,
                        "((maskMat1*3.0 + 1.0) + (maskMat1 | maskMat1))  !=  (maskMat5)  at l.245");
            check_exact((maskMat1 | maskMat1) + (maskMat1 * 3.0 + 1.0), maskMat5,
                        "((maskMat1 | maskMat1) + (maskMat1*3.0 + 1.0))  !=  (maskMat5)  at l.246");
            // Two scaled matrices: 4 + 8 = 12. No operand holds 12, so the expected side is itself
            // a scaled matrix.
            check_exact(maskMat1 * 4.0 + maskMat4 * 2.0, maskMat1 * 12,
                        "(maskMat1*4.0 + maskMat4*2.0)  !=  (maskMat1 * 12)  at l.247");
            check_exact((maskMat1 * 3.0 + 1.0) + maskMat4 * 2.0, maskMat1 * 12,
                        "((maskMat1*3.0 + 1.0) + maskMat4*2.0)  !=  (maskMat1 * 12)  at l.248");
            check_exact(maskMat4 * 2.0 + (maskMat1 * 3.0 + 1.0), maskMat1 * 12,
                        "(maskMat4*2.0 + (maskMat1*3.0 + 1.0))  !=  (maskMat1 * 12)  at l.249");
            // Each side brings its own constant and the two must be added: (3 + 1) + (2 + 2) = 8.
            check_exact(
                (maskMat1 * 3.0 + 1.0) + (maskMat1 * 2.0 + 2.0), maskMat1 * 8,
                "((maskMat1*3.0 + 1.0) + (maskMat1*2.0 + 2.0))  !=  (maskMat1 * 8)  at l.250");
            check_exact(maskMat5 * 1.0 - maskMat4, maskMat1,
                        "(maskMat5*1.0 - maskMat4)  !=  (maskMat1)  at l.252");
            check_exact(maskMat5 - maskMat1 * 4.0, maskMat1,
                        "(maskMat5 - maskMat1 * 4.0)  !=  (maskMat1)  at l.253");
            // The constant stands on the left and keeps its sign: (4 + 4) - 4 = 4.
            check_exact((maskMat4 * 1.0 + 4.0) - maskMat4, maskMat4,
                        "((maskMat4 * 1.0 + 4.0)- maskMat4)  !=  (maskMat4)  at l.254");
            // The constant stands on the right and changes sign: 5 - (2 + 2) = 1. Keeping its sign
            // would give 5.
            check_exact(maskMat5 - (maskMat1 * 2.0 + 2.0), maskMat1,
                        "(maskMat5 - (maskMat1 * 2.0 + 2.0))  !=  (maskMat1)  at l.255");
            check_exact(maskMat5 * 1.0 - (maskMat4 | maskMat4), maskMat1,
                        "(maskMat5*1.0 - (maskMat4 | maskMat4))  !=  (maskMat1)  at l.256");
            check_exact((maskMat5 | maskMat5) - maskMat1 * 4.0, maskMat1,
                        "((maskMat5 | maskMat5) - maskMat1 * 4.0)  !=  (maskMat1)  at l.257");
            check_exact(
                (maskMat4 * 1.0 + 4.0) - (maskMat4 | maskMat4), maskMat4,
                "((maskMat4 * 1.0 + 4.0)- (maskMat4 | maskMat4))  !=  (maskMat4)  at l.258");
            check_exact(
                (maskMat5 | maskMat5) - (maskMat1 * 2.0 + 2.0), maskMat1,
                "((maskMat5 | maskMat5) - (maskMat1 * 2.0 + 2.0))  !=  (maskMat1)  at l.259");
            check_exact(maskMat1 * 5.0 - maskMat4 * 1.0, maskMat1,
                        "(maskMat1*5.0 - maskMat4 * 1.0)  !=  (maskMat1)  at l.260");
            // A constant on the left of a difference of two scaled matrices: (5 + 3) - 4 = 4.
            check_exact((maskMat1 * 5.0 + 3.0) - maskMat4 * 1.0, maskMat4,
                        "((maskMat1*5.0 + 3.0)- maskMat4 * 1.0)  !=  (maskMat4)  at l.261");
            // The mirrored case, with the constant on the subtracted side: 8 - (4 + 3) = 1.
            check_exact(maskMat4 * 2.0 - (maskMat1 * 4.0 + 3.0), maskMat1,
                        "(maskMat4 * 2.0 - (maskMat1*4.0 + 3.0))  !=  (maskMat1)  at l.262");
            // Constants on both sides are subtracted from each other: (2 + 3) - (3 + 1) = 1.
            check_exact(
                (maskMat1 * 2.0 + 3.0) - (maskMat1 * 3.0 + 1.0), maskMat1,
                "((maskMat1 * 2.0 + 3.0) - (maskMat1*3.0 + 1.0))  !=  (maskMat1)  at l.263");
            check_exact((maskMat5 - maskMat4) * 4.0, maskMat4,
                        "((maskMat5 - maskMat4)* 4.0)  !=  (maskMat4)  at l.265");
            check_exact(4.0 * (maskMat5 - maskMat4), maskMat4,
                        "(4.0 * (maskMat5 - maskMat4))  !=  (maskMat4)  at l.266");
            // The inner difference is 4 - 5 = -1, and the outer minus turns it into 1.
            check_exact(
                -((maskMat4 | maskMat4) - (maskMat5 | maskMat5)), maskMat1,
                "(-((maskMat4 | maskMat4) - (maskMat5 | maskMat5)))  !=  (maskMat1)  at l.268");
            check_exact(4.0 * (maskMat1 | maskMat1), maskMat4,
                        "(4.0 * (maskMat1 | maskMat1))  !=  (maskMat4)  at l.270");
            check_exact((maskMat4 | maskMat4) / 4.0, maskMat1,
                        "((maskMat4 | maskMat4)/4.0)  !=  (maskMat1)  at l.271");
            // Nested factors multiply: 2 * (1 * 2) = 4. The check after it does the same for
            // divisors: 4 / 2 / 2 = 1.
            check_exact(2.0 * (maskMat1 * 2.0), maskMat4,
                        "(2.0 * (maskMat1 * 2.0))  !=  (maskMat4)  at l.274");
            check_exact((maskMat4 / 2.0) / 2.0, maskMat1,
                        "((maskMat4 / 2.0) / 2.0)  !=  (maskMat1)  at l.276");
            check_exact(-(maskMat4 - maskMat5), maskMat1,
                        "(-(maskMat4 - maskMat5))  !=  (maskMat1)  at l.277");
            check_exact(-((maskMat4 - maskMat5) * 1.0), maskMat1,
                        "(-((maskMat4 - maskMat5) * 1.0))  !=  (maskMat1)  at l.278");
        }();
        // Elementwise products and quotients. The divisors are nonzero and the results whole, so
        // neither division by zero nor rounding plays a part.
        [&] {
            check_exact(maskMat4 / maskMat4, maskMat1,
                        "(maskMat4 / maskMat4)  !=  (maskMat1)  at l.282");
            // The second argument of mul scales the elementwise product: 4 * 4 * 0.25 = 4. The
            // method is needed because * between two matrices is the matrix product.
            check_exact(maskMat4.mul(maskMat4, 0.25), maskMat4,
                        "(maskMat4.mul(maskMat4, 0.25))  !=  (maskMat4)  at l.286");
            check_exact(maskMat4.mul(maskMat1 * 4, 0.25), maskMat4,
                        "(maskMat4.mul(maskMat1 * 4, 0.25))  !=  (maskMat4)  at l.287");
            // The argument is a quotient worth 4 / 4 = 1, so the product stays 4.
            check_exact(maskMat4.mul(maskMat4 / 4), maskMat4,
                        "(maskMat4.mul(maskMat4 / 4))  !=  (maskMat4)  at l.288");
            // The scale is applied outside mul this time: 16 * 0.25 = 4.
            check_exact(maskMat4.mul(maskMat4) * 0.25, maskMat4,
                        "(maskMat4.mul(maskMat4) * 0.25)  !=  (maskMat4)  at l.290");
            check_exact(0.25 * maskMat4.mul(maskMat4), maskMat4,
                        "(0.25 * maskMat4.mul(maskMat4))  !=  (maskMat4)  at l.291");
            check_exact((maskMat4 & maskMat4) / (maskMat1 * 4), maskMat1,
                        "((maskMat4 & maskMat4) / (maskMat1 * 4))  !=  (maskMat1)  at l.296");
            check_exact((maskMat4 & maskMat4) / maskMat4, maskMat1,
                        "((maskMat4 & maskMat4) / maskMat4)  !=  (maskMat1)  at l.298");
            check_exact(maskMat4 / (maskMat4 & maskMat4), maskMat1,
                        "(maskMat4 / (maskMat4 & maskMat4))  !=  (maskMat1)  at l.299");
            check_exact((maskMat1 * 4) / maskMat4, maskMat1,
                        "((maskMat1 * 4) / maskMat4)  !=  (maskMat1)  at l.300");
            check_exact(maskMat4 / (maskMat1 * 4), maskMat1,
                        "(maskMat4 / (maskMat1 * 4))  !=  (maskMat1)  at l.302");
            // Both sides carry a factor: (4 * 0.5) / (1 * 2) = 2 / 2 = 1.
            check_exact((maskMat4 * 0.5) / (maskMat1 * 2), maskMat1,
                        "((maskMat4 * 0.5 )/ (maskMat1 * 2))  !=  (maskMat1)  at l.303");
            check_exact(maskMat4 / maskMat4.mul(maskMat1), maskMat1,
                        "(maskMat4 / maskMat4.mul(maskMat1))  !=  (maskMat1)  at l.305");
            check_exact(
                (maskMat4 & maskMat4) / maskMat4.mul(maskMat1), maskMat1,
                "((maskMat4 & maskMat4) / maskMat4.mul(maskMat1))  !=  (maskMat1)  at l.306");
            // A number over a matrix divides the number by each element: 4 / 4 = 1. The divisor
            // then becomes an expression, a scaled matrix and a quotient.
            check_exact(4.0 / maskMat4, maskMat1, "(4.0 / maskMat4)  !=  (maskMat1)  at l.308");
            check_exact(4.0 / (maskMat4 | maskMat4), maskMat1,
                        "(4.0 / (maskMat4 | maskMat4))  !=  (maskMat1)  at l.309");
            check_exact(4.0 / (maskMat1 * 4.0), maskMat1,
                        "(4.0 / (maskMat1 * 4.0))  !=  (maskMat1)  at l.310");
            // A quotient in the divisor: 4 / (4 / 1) = 1.
            check_exact(4.0 / (maskMat4 / maskMat1), maskMat1,
                        "(4.0 / (maskMat4 / maskMat1))  !=  (maskMat1)  at l.311");
            m = maskMat4.clone();
            m /= 4.0;
            check_exact(m, maskMat1, "(m)  !=  (maskMat1)  at l.313");
            m = maskMat4.clone();
            m /= maskMat4;
            check_exact(m, maskMat1, "(m)  !=  (maskMat1)  at l.314");
            m = maskMat4.clone();
            m /= (maskMat1 * 4);
            check_exact(m, maskMat1, "(m)  !=  (maskMat1)  at l.315");
            m = maskMat4.clone();
            // Mat evaluates the quotient 4 / 1 = 4 first, so m is divided by a plain matrix.
            m /= Mat(maskMat4 / maskMat1);
            check_exact(m, maskMat1, "(m)  !=  (maskMat1)  at l.316");
        }();
        // Here * is the matrix product of float matrices. The inverse is rounded, so the products
        // meet the identity only approximately and check_near takes the place of check_exact.
        [&] {
            check_near(mi2 * mt, d2, "(mi2 * mt)  !=(eps)  (d2)  at l.329");
            check_near(mi * mt, d1, "(mi * mt)  !=(eps)  (d1)  at l.330");
            check_near(mt_tr * mi_tr, d1, "(mt_tr * mi_tr)  !=(eps)  (d1)  at l.331");
            m = mi.clone();
            // Multiplies from the right, giving mi * mt. Cloning mi keeps it intact for the cases
            // that follow.
            m *= mt;
            check_near(m, d1, "(m)  !=(eps)  (d1)  at l.333");
            m = mi.clone();
            // mt * 2 - mt is mt again, so the expected result is still the identity.
            m *= (mt * 2 - mt);
            check_near(m, d1, "(m)  !=(eps)  (d1)  at l.334");
            // Leaves 4 + 1 = 5 in m for the first check of the next group; nothing may change m in
            // between.
            m = maskMat4.clone();
            m += maskMat1 * 1.0;
        }();
        // Compound sums and differences with expressions on the right. The first check reads the m
        // left by the group above.
        [&] {
            check_exact(m, maskMat5, "(m)  !=  (maskMat5)  at l.336");
            m = maskMat5.clone();
            m -= maskMat1 * 4.0;
            check_exact(m, maskMat1, "(m)  !=  (maskMat1)  at l.337");
            m = maskMat1.clone();
            // The constant belongs to the added expression: 1 + (3 + 1) = 5.
            m += (maskMat1 * 3.0 + 1.0);
            check_exact(m, maskMat5, "(m)  !=  (maskMat5)  at l.339");
            m = maskMat5.clone();
            // Both the scaled matrix and the constant are subtracted: 5 - (3 + 1) = 1.
            m -= (maskMat1 * 3.0 + 1.0);
            check_exact(m, maskMat1, "(m)  !=  (maskMat1)  at l.340");
            m = mi.clone();
            // (mi * 3) * mt is three times the identity and d1 adds one more, so m becomes mi + 4
            // * d1, which the next group checks first.
            m += (mi * 3) * mt + d1;
        }();
        [&] {
            check_near(m, mi + d1 * 4, "(m)  !=(eps)  (mi + d1 * 4)  at l.342");
            m = mi.clone();
            // The compound minus covers the whole right side, d1 included, which gives mi - (3 +
            // 1) * d1.
            m -= (mi * 3) * mt + d1;
            check_near(m, mi - d1 * 4, "(m)  !=(eps)  (mi - d1 * 4)  at l.343");
            m = mi.clone();
            m *= (mt * 1.0);
            check_near(m, d1, "(m)  !=(eps)  (d1)  at l.344");
            m = mi.clone();
            m *= (mt * 1.0 + 1.0);
            check_near(m, d1 + mi, "(m)  !=(eps)  (d1 + mi)  at l.345");
            m = mi.clone();
            // Transposing mt_tr gives mt back, so the product is mi * mt.
            m *= mt_tr.t();
            check_near(m, d1, "(m)  !=(eps)  (d1)  at l.346");
        }();
        // Matrix products with factors, transposes and signs on either operand or around the whole
        // product, written as single expressions.
        [&] {
            check_near((mi * 2) * mt, d2, "((mi * 2) * mt)  !=(eps)  (d2)  at l.348");
            check_near(mi * (2 * mt), d2, "(mi * (2 * mt))  !=(eps)  (d2)  at l.349");
            check_near(mt.t() * mi_tr, d1, "(mt.t() * mi_tr)  !=(eps)  (d1)  at l.350");
            check_near(mt_tr * mi.t(), d1, "(mt_tr * mi.t())  !=(eps)  (d1)  at l.351");
            // The factors of the two operands multiply: 0.4 * 5 = 2, hence d2.
            check_near((mi * 0.4) * (mt * 5), d2,
                       "((mi * 0.4) * (mt * 5))  !=(eps)  (d2)  at l.352");
            // A transposed operand meets a scaled one: the transposes give the identity and the
            // factor 2 turns it into d2.
            check_near(mt.t() * (mi_tr * 2), d2, "(mt.t() * (mi_tr * 2))  !=(eps)  (d2)  at l.354");
            check_near((mt_tr * 2) * mi.t(), d2, "((mt_tr * 2) * mi.t())  !=(eps)  (d2)  at l.355");
            // Both transposes are part of the expression here, instead of coming from the stored
            // mt_tr and mi_tr.
            check_near(mt.t() * mi.t(), d1, "(mt.t() * mi.t())  !=(eps)  (d1)  at l.357");
            check_near((mi * mt) * 2.0, d2, "((mi * mt) * 2.0)  !=(eps)  (d2)  at l.358");
            check_near(2.0 * (mi * mt), d2, "(2.0 * (mi * mt))  !=(eps)  (d2)  at l.359");
            check_near(-(mi * mt), -d1, "(-(mi * mt))  !=(eps)  (-d1)  at l.360");
            check_near((mi * mt) / 2.0, d1 / 2, "((mi * mt) / 2.0)  !=(eps)  (d1 / 2)  at l.362");
        }();
        // Products in which one factor is a scaled matrix plus a number. The two sides multiply
        // equal factors in the same order, so the comparison is exact although mi itself is
        // rounded.
        [&] {
            Mat mt_mul_2_plus_1;
            // Builds mt * 2 + 1 by an explicit call. Multiplying by the identity d1 leaves mt
            // unchanged, and the matrix of ones adds 1 to every element, not just the diagonal:
            // the first row 3, 1, -4 becomes 7, 3, -7.
            gx::gemm(mt, d1, 2, Mat::ones(3, 3, GX_32F), 1, mt_mul_2_plus_1, 0);
            check_exact((mt * 2.0 + 1.0) * mi, mt_mul_2_plus_1 * mi,
                        "((mt * 2.0 + 1.0) * mi)  !=  (mt_mul_2_plus_1 * mi)  at l.367");
            check_exact(mi * (mt * 2.0 + 1.0), mi * mt_mul_2_plus_1,
                        "(mi * (mt * 2.0 + 1.0))  !=  (mi * mt_mul_2_plus_1)  at l.368");
            // The factor 2 on mi is part of the expression on the left and already applied in mi2
            // on the right.
            check_exact((mt * 2.0 + 1.0) * (mi * 2), mt_mul_2_plus_1 * mi2,
                        "((mt * 2.0 + 1.0) * (mi * 2))  !=  (mt_mul_2_plus_1 * mi2)  at l.369");
            check_exact((mi * 2) * (mt * 2.0 + 1.0), mi2 * mt_mul_2_plus_1,
                        "((mi *2)* (mt * 2.0 + 1.0))  !=  (mi2 * mt_mul_2_plus_1)  at l.370");
            // The transposed inverse is an inline operand on the left and the stored mi_tr on the
            // right.
            check_exact((mt * 2.0 + 1.0) * mi.t(), mt_mul_2_plus_1 * mi_tr,
                        "((mt * 2.0 + 1.0) * mi.t())  !=  (mt_mul_2_plus_1 * mi_tr)  at l.371");
            check_exact(mi.t() * (mt * 2.0 + 1.0), mi_tr * mt_mul_2_plus_1,
                        "(mi.t() * (mt * 2.0 + 1.0))  !=  (mi_tr * mt_mul_2_plus_1)  at l.372");
        }();
        // A matrix product combined with a further term. As mi * mt is close to d1, the expected
        // results are small multiples of the identity, with the transposed inverse added or
        // subtracted in some cases.
        [&] {
            // The outer factor scales the product and the added matrix: (1 + 2) * 5 = 15 on the
            // diagonal.
            check_near((mi * mt + d2) * 5, d1 * 3 * 5,
                       "((mi * mt + d2)*5)  !=(eps)  (d1 * 3 * 5)  at l.374");
            check_near(mi * mt + d2, d1 * 3, "(mi * mt + d2)  !=(eps)  (d1 * 3)  at l.375");
            // The minus covers the product alone: -1 + 2 = 1 on the diagonal.
            check_near(-(mi * mt) + d2, d1, "(-(mi * mt) + d2)  !=(eps)  (d1)  at l.376");
            check_near((mi * mt) + d1, d2, "((mi * mt) + d1)  !=(eps)  (d2)  at l.377");
            check_near(d1 + (mi * mt), d2, "(d1 + (mi * mt))  !=(eps)  (d2)  at l.378");
            check_near((mi * mt) - d2, -d1, "((mi * mt) - d2)  !=(eps)  (-d1)  at l.379");
            check_near(d2 - (mi * mt), d1, "(d2 - (mi * mt))  !=(eps)  (d1)  at l.380");
            // The added term carries its own factor: 1 + 2 * 0.5 = 2 on the diagonal.
            check_near((mi * mt) + d2 * 0.5, d2, "((mi * mt) + d2 * 0.5)  !=(eps)  (d2)  at l.382");
            check_near(d2 * 0.5 + (mi * mt), d2, "(d2 * 0.5 + (mi * mt))  !=(eps)  (d2)  at l.383");
            check_near((mi * mt) - d1 * 2, -d1, "((mi * mt) - d1 * 2)  !=(eps)  (-d1)  at l.384");
            // The product is the subtracted side here: 2 - 1 = 1 on the diagonal, where the check
            // before it gives 1 - 2 = -1.
            check_near(d1 * 2 - (mi * mt), d1, "(d1 * 2 - (mi * mt))  !=(eps)  (d1)  at l.385");
            // mi.t() is not symmetric in general use of the result, so the expected side takes the
            // stored mi_tr and not mi.
            check_near((mi * mt) + mi.t(), mi_tr + d1,
                       "((mi * mt) + mi.t())  !=(eps)  (mi_tr + d1)  at l.387");
            check_near(mi.t() + (mi * mt), mi_tr + d1,
                       "(mi.t() + (mi * mt))  !=(eps)  (mi_tr + d1)  at l.388");
            // The order decides the sign: this gives d1 - mi_tr, and the reversed difference below
            // gives mi_tr - d1.
            check_near((mi * mt) - mi.t(), d1 - mi_tr,
                       "((mi * mt) - mi.t())  !=(eps)  (d1 - mi_tr)  at l.389");
            check_near(mi.t() - (mi * mt), mi_tr - d1,
                       "(mi.t() - (mi * mt))  !=(eps)  (mi_tr - d1)  at l.390");
            check_near(2.0 * (mi * mt + d2), d1 * 6,
                       "(2.0 *(mi * mt + d2))  !=(eps)  (d1 * 6)  at l.392");
            // Negation reaches both terms: -(1 + 2) = -3 on the diagonal.
            check_near(-(mi * mt + d2), d1 * -3, "(-(mi * mt + d2))  !=(eps)  (d1 * -3)  at l.393");
        }();
        // The inverse is taken inside the product instead of coming from mi. In the second check
        // the right operand is an expression too, worth 2 * mt - mt = mt.
        [&] {
            check_near(mt.inv() * mt, d1, "(mt.inv() * mt)  !=(eps)  (d1)  at l.395");
            check_near(mt.inv() * (2 * mt - mt), d1,
                       "(mt.inv() * (2*mt - mt))  !=(eps)  (d1)  at l.397");
        }();
    } catch (const test_excep& e) {
        // Failures of check_exact and check_near arrive here with their text. Returning false
        // keeps run from recording RESULT_OK after the mismatch; an exception of another type
        // would pass through this handler.
        report(e);
        return false;
    }
    return true;
}
