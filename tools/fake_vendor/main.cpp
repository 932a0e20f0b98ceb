// The fake vendor service as a program: fake_vendor --root DIR [--port N]
// [--generate SOURCES ITEMS] [--images]. Prints the port on stdout, then serves until killed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fake_vendor/fake_vendor.h"
#include "fake_vendor/fixtures.h"
#include "fake_vendor/image_fixtures.h"

int main(int argc, char** argv) {
  std::string root;
  int port = 0, gen_sources = 0, gen_items = 0;
  bool images = false;
  for (int i = 1; i < argc; ++i) {
    // An option without its full set of values fails its test here and falls through to the usage
    // message, so "--generate 3" alone exits with 2.
    if (!std::strcmp(argv[i], "--root") && i + 1 < argc)
      root = argv[++i];
    else if (!std::strcmp(argv[i], "--port") && i + 1 < argc)
      port = std::atoi(argv[++i]);
    else if (!std::strcmp(argv[i], "--generate") && i + 2 < argc) {
      gen_sources = std::atoi(argv[++i]);
      gen_items = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "--images")) {
      images = true;
    } else {
      std::fprintf(stderr, "usage: fake_vendor --root DIR [--port N] [--generate SOURCES ITEMS] [--images]\n");
      return 2;
    }
  }
  if (root.empty()) {
    std::fprintf(stderr, "fake_vendor: --root is required\n");
    return 2;
  }
  // Fixtures are written before the port is announced, so a client that waits for the port finds
  // them complete. A count that atoi cannot read becomes 0 and skips the generation.
  if (gen_sources > 0) vesko::fake::generate_vendor_root(root, gen_sources, gen_items);
  if (images) vesko::fake::write_image_fixtures(root, vesko::fake::default_image_fixture());
  vesko::fake::FakeVendor vendor(root);
  const int bound = vendor.bind(port);
  if (bound < 0) {
    std::fprintf(stderr, "fake_vendor: cannot listen on 127.0.0.1:%d\n", port);
    return 1;
  }
  std::printf("%d\n", bound);
  // Stdout is usually fully buffered on a pipe, and serve_forever blocks; without the flush a
  // parent process could wait for the port indefinitely.
  std::fflush(stdout);
  vendor.serve_forever();
  return 0;
}
