#pragma once
// A Messages endpoint on the fake site that plays a short scripted conversation in SSE, the way
// the relay site streams Claude answers:
// - a prompt that holds `kToolPrompt` gets a thinking block (with a signature) and a tool_use
//   asking the client's shell tool to run `kToolCommand`;
// - a request that brings a tool result back gets `kToolAnswer`, after the endpoint has noted
//   whether the thinking block came back with its signature and the tool result holds the
//   command's output;
// - any other request gets `kTextAnswer`.
// Every request body is kept for the test's checks and its failure messages.
//
//   ScriptedMessages upstream(site);
//   ... a client talks to the site (through the bridge) ...
//   auto seen = upstream.follow_ups();

#include "fakes/fake_site.h"

#include <mutex>
#include <string>
#include <vector>

namespace qiro::test {

class ScriptedMessages {
 public:
  static constexpr const char* kTextAnswer = "qiro-text-answer: the bridge streamed this";
  static constexpr const char* kToolPrompt = "qiro-tool-turn";
  static constexpr const char* kToolCommand = "echo qiro-tool-ok";
  static constexpr const char* kToolOutput = "qiro-tool-ok";
  static constexpr const char* kToolAnswer = "qiro-tool-answer: the command printed qiro-tool-ok";
  static constexpr const char* kThinking = "The user wants the check command run; call the shell.";
  static constexpr const char* kSignature = "c2lnLXFpcm8tdGhpbmtpbmctMDE=";
  static constexpr const char* kToolUseId = "toolu_qiro_01";

  // What a request that brought tool results back carried.
  struct FollowUp {
    bool thinking_back = false;   // an assistant thinking block with the text we sent
    bool signature_back = false;  // ... and with our signature unchanged
    bool tool_use_back = false;   // the tool_use we asked for, by its id
    bool output_back = false;     // a tool_result for that id holding the command's output
  };

  explicit ScriptedMessages(FakeSite& site);

  std::vector<std::string> bodies() const;
  std::vector<FollowUp> follow_ups() const;
  // Which tool the tool turn asked for ("" when the request offered no shell tool).
  std::string tool_name() const;
  // Every request body, one after another, for failure messages.
  std::string dump() const;

 private:
  Reply answer(const RecordedRequest& r);

  mutable std::mutex mu_;
  std::vector<std::string> bodies_;
  std::vector<FollowUp> follow_ups_;
  std::string tool_name_;
};

}  // namespace qiro::test
