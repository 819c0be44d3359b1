/*
 * Passes the command line to framework::run, whose result becomes the exit status.
 */
#include "run.hpp"

int main(int argc, char** argv) { return framework::run(argc, argv); }
