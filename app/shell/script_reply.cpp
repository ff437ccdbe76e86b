/*
 * Rejects a page's script message call with plain text as the error.
 */
#include "shell/script_reply.h"

namespace qiro::app {

void answer_script_message(WebKitScriptMessageReply* reply, const std::string& text) {
  webkit_script_message_reply_return_error_message(reply, text.c_str());
}

}  // namespace qiro::app
