#pragma once
// The answer to a call the page posted to one of the shell's script message handlers.

#include <webkit2/webkit2.h>

#include <string>

namespace qiro::app {

// Answers `reply` with `text`, once, on the main thread. The text arrives as the message of the
// Error the page's postMessage promise rejects with. A reply value is not safe here: WebKitGTK
// (2.50) reads it in its own shared JavaScript context, which it drops after 10 s without use and
// makes anew, so a value made in the context of a call older than that is read across two engines
// and corrupts their string tables, and the process dies later in either. Text takes no context.
void answer_script_message(WebKitScriptMessageReply* reply, const std::string& text);

}  // namespace qiro::app
