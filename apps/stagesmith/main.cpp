/*
 * Runs the command line and turns a standard or library exception into a message and exit code 1.
 */
#include <exception>
#include <iostream>

#include "gycore/error.h"
#include "stagesmith_cli.hpp"

int main(int argc, char** argv) {
    try {
        return runStagesmith(argc, argv);
    } catch (const gx::Exception& e) {
        std::cerr << e.what() << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "stagesmith: " << e.what() << std::endl;
    }
    return 1;
}
