// The real window and its dialog facility around a page of the test's own
// (embedded in place of the front end), so the test can make the page call
// window.alert, which no action of the front end does.
#include <string>
#include <vector>

#include "hosts/hosts.h"

int main() { return cvt::app::run_desktop_window(std::vector<std::string>{}); }
