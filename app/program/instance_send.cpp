// vt_instance_send SOCKET CODE: sends one 32-bit code to a running
// instance's socket and prints its answer (the end-to-end tests use it, as
// any program of the user may). Exit status 0 when an answer came, else 1.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/hidden_wnd.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vt_instance_send SOCKET CODE\n");
    return 2;
  }
  const auto code = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 0));
  int32_t answer = 0;
  const int rc = SendInstanceMessage(argv[1], code, &answer, 5000);
  if (rc != 0) {
    std::fprintf(stderr, "vt_instance_send: %s\n", std::strerror(rc));
    return 1;
  }
  std::printf("%d\n", answer);
  return 0;
}
