// The program takes no command-line arguments of its own.
#include "src/lib/startup.h"

int main(int, char**) { return lb::startup::main_body(); }
