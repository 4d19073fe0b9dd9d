#pragma once
// Getting a connector working: installing its tool with winget, and a test
// that asks it a trivial question and reports how far it got.

#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "app.h"
#include "assistant/bounded.h"
#include "assistant/connectors.h"
#include "assistant/selftest.h"

namespace cvt::app::assistant {

// A package install that hangs (a prompt nobody sees) counts as failed.
inline constexpr Bound kWingetBound = std::chrono::minutes(15);
inline constexpr Bound kSelftestBound = std::chrono::minutes(2);

// Runs winget, then looks for the program again whatever winget answered.
// Without winget on PATH nothing runs: the user is told to install by hand.
tl::expected<std::string, std::string> install_connector(std::string_view winget_id,
                                                         const cvt::assistant::Connector& connector,
                                                         Bound winget_bound = kWingetBound);

// Never fails: every failure is a step with "bien" false, after which the
// test stops.
std::vector<cvt::assistant::SelftestStep> selftest_connector(const App& app, const cvt::assistant::Connector& connector,
                                                             Bound program_bound = kSelftestBound);

}  // namespace cvt::app::assistant
