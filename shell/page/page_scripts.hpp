#pragma once
// Scripts the shell runs in every page of its windows before the page's own.

#include <string>

namespace shell {

// Defines the core page-side object (window.__KORVANE__) over the bridge, and
// the registry of event handlers (window.__KORVANE_EVENTS__) the event service calls.
const std::string& core_page_script();
// Sends clicks on target="_blank" web, mail and telephone links to the opener.
const std::string& open_links_page_script();

}  // namespace shell
