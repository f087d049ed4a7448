// Run by the build: refuses the deployment's service origin and sign-in issuer when the program's
// address policy would refuse them at start. Arguments: pairs of a setting's name and its value.
#include <cstdio>
#include <string>

#include "klavora/config/origin.h"

int main(int argc, char** argv) {
  int status = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!klavora::config::is_allowed_origin(argv[i + 1])) {
      std::fprintf(stderr, "%s must be https:// (http:// only for loopback addresses): %s\n", argv[i], argv[i + 1]);
      status = 1;
    }
  }
  return status;
}
