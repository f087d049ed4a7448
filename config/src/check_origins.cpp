// Run by the build: refuses the deployment's service origin and sign-in issuer when the program would
// refuse them at start. Arguments: pairs of a setting's name and its value; the sign-in issuer may carry
// a path, the service origin may not.
#include <cstdio>
#include <string>

#include "klavora/config/origin.h"

int main(int argc, char** argv) {
  int status = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const std::string value = argv[i + 1];
    const bool issuer = name == "KLAVORA_SIGNIN_ISSUER";
    if (!klavora::config::has_allowed_base(value)) {
      std::fprintf(stderr, "%s must be https:// (http:// only for loopback addresses): %s\n", name.c_str(),
                   value.c_str());
      status = 1;
    } else if (issuer ? !klavora::config::is_allowed_issuer(value) : !klavora::config::is_allowed_origin(value)) {
      std::fprintf(stderr, "%s must be %s: %s\n", name.c_str(),
                   issuer ? "an address without white space, query or fragment" : "a scheme and host without a path",
                   value.c_str());
      status = 1;
    }
  }
  return status;
}
