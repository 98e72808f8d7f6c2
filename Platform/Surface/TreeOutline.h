#pragma once
// The extension's answer as an outline for people and terminals: the lock
// screen, then the Dynamic Island's presentations, its widget URL and
// keyline tint, each tree printed by the UI layer's outline printer.

#include <boost/json/value.hpp>

#include <string>

namespace platform::surface {

std::string outlinePresentations(const boost::json::value& envelope);

} // namespace platform::surface
