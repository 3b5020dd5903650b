// The entry point of the varnel program.
#include "cli/front_end.h"

int main(int argc, char** argv) {
  return varnel::runProcess(argc, argv);
}
