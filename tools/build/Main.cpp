// tsfx-build: turns a stub and an archive (or files and folders) into a package.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "Bytes.h"
#include "PackageReport.h"
#include "Options.h"
#include "Package.h"
#include "StubImage.h"
#include "System.h"

int main(int argc, char** argv) {
  using namespace builder;
  try {
    // The pointers point into the strings in arguments, which outlives the parse and is not
    // resized.
    std::vector<std::string> arguments = sys::Arguments(argc, argv);
    std::vector<char*> pointers;
    for (std::string& argument : arguments) pointers.push_back(argument.data());
    const BuildOptions options = ParseCommandLine(static_cast<int>(pointers.size()), pointers.data());
    if (options.help) {
      std::fputs(HELP_TEXT, stdout);
      return 0;
    }
    // Modes are tried in order: help, inspect, bare stub, and only then a build; the inspection's
    // result becomes the exit code.
    if (!options.inspectPath.empty()) return InspectPackage(options.inspectPath);
    if (!options.bareStubPath.empty()) {
      WriteBareStub(options.bareStubPath);
      return 0;
    }
    BuildPackage(options);
    return 0;
  } catch (const Refusal& refusal) {
    std::fprintf(stderr, "tsfx-build: %s\n", refusal.what());
    return 2;
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "tsfx-build: failed: %s\n", failure.what());
    return 2;
  }
}
