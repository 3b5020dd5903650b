// The entry point of the varnel program.
#include "cli/front_end.h"
#include "platform/env.h"
#include "platform/stops.h"

int main(int argc, char** argv) {
  varnel::platform::openMissingStandardStreams();
  varnel::platform::prepareProcess();
  return varnel::runProcess(varnel::platform::systemEnv(), argc, argv);
}
