// Entry point of the launcher: everything happens in run().
#include "shell/run.h"

int main(int argc, char** argv) {
  return qiro::app::run(argc, argv);
}
