// Text as it goes into the page: whatever a journal entry or the status
// file holds (a rig's carrier, an operator's hold reason typed by anyone),
// it is shown as text and never read as markup.
#pragma once

#include <string>
#include <string_view>

namespace dashboard {

// `text` for an element's content or a quoted attribute: & < > " ' as
// entities; control characters and bytes that are not UTF-8 as U+FFFD, so
// that nothing in the text can end the element, the attribute, or the page.
std::string escaped(std::string_view text);

}  // namespace dashboard
