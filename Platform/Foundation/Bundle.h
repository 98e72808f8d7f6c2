#pragma once
// Where a program of this installation finds its siblings and its data: the
// install layout, seen from the running executable, never a path of the build.
//
// Installed, the programs are <prefix>/bin/activityctl and tidewatch, the
// widget extension <prefix>/libexec/tidewatch/Glimmerpane, and the data
// <prefix>/share/tidewatch/. The build tree is laid out the same way
// (<build>/bin/, <build>/share/tidewatch/), except that every program,
// Glimmerpane included, sits in <build>/bin/; so a program run from the build
// finds the build's files and an installed one the installed files, and a
// package unpacked anywhere works where it lies.

#include <filesystem>
#include <string_view>

namespace platform {

struct Bundle {

    // The running program, resolved (/proc/self/exe); empty when unknown.
    static std::filesystem::path executablePath();

    // The folder of the installation's data (<prefix>/share/tidewatch); the
    // expected place even when it does not exist.
    static std::filesystem::path resourcePath();

    // A program that people do not run themselves, such as the widget extension:
    // <prefix>/libexec/tidewatch/NAME where it is installed so, else NAME beside
    // the running program.
    static std::filesystem::path auxiliaryExecutablePath(std::string_view name);
};

} // namespace platform
