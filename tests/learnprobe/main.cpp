// learnprobe's entry point and the registration order of its tests.
#include "mlbase.hpp"

namespace {

// Test objects in registration order; the runner object sits between the train-and-predict
// and the save-and-load tests.
[[maybe_unused]] GxTest* const train_predict_tests[] = {
    &kmeansTest(), &knearestTest(), &emTest(),      &adtreeTest(),
    &aboostTest(), &artreesTest(),  &aertreesTest()};

GxTS test_system;

[[maybe_unused]] GxTest* const save_load_tests[] = {
    &slnbayesTest(), &slsvmTest(),    &slannTest(),    &sldtreeTest(),
    &slboostTest(),  &slrtreesTest(), &slertreesTest()};

} // namespace

int main(int argc, char** argv) {
    return test_system.run(argc, argv);
}
