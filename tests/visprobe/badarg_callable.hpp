// Bad-argument tests whose cases are callables: each case holds the arguments of one library
// call, and run_functor_case makes the call and checks the error code it raises.
#pragma once

#include "gycore/timing.h"
#include "visprobe.hpp"

class GX_CallableBadArgTest : public GxBadArgTest {
  public:
    using GxBadArgTest::GxBadArgTest;

  protected:
    void run_func() override {}

    // 0 when call raises a gx::Exception with the expected code, else 1 with a log line.
    template <typename Call>
    int run_functor_case(int expected, const char* description, Call call) {
        double now = (double)gx::getTickCount();
        double elapsed = 0;
        if (case_index < 0) {
            case_index = 0, progress_state = 0;
        } else {
            elapsed = (now - last_tick) / (tick_frequency * 1000.0);
            last_tick = now;
        }
        progress_state = update_progress(progress_state, case_index, 0, elapsed);
        if (!description) description = "";
        int result = 1;
        try {
            call();
            ts->write_message(GxTS::STREAM_TEST_LOG,
                              "%s  (test case #%d): no expected exception was thrown\n",
                              description, case_index);
        } catch (const gx::Exception& e) {
            if (e.code == expected)
                result = 0;
            else
                ts->write_message(GxTS::STREAM_TEST_LOG,
                                  "%s (test case #%d): the error code %d is different from the "
                                  "expected %d\n",
                                  description, case_index, e.code, expected);
        } catch (...) {
            ts->write_message(GxTS::STREAM_TEST_LOG,
                              "%s  (test case #%d): unknown exception was thrown (the function "
                              "has likely crashed)\n",
                              description, case_index);
        }
        case_index++;
        return result;
    }

    // The run's cases count from 0; a new run starts afresh.
    void start_cases() { case_index = -1; }

    int case_index = -1;
    int progress_state = 0;
    double last_tick = 0;
    double tick_frequency = gx::getTickFrequency() * 1e-6; // ticks per microsecond
};
