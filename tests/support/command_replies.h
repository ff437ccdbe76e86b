#pragma once
// What became of the replies of commands sent through a dispatcher: answered (with the error
// code, if any) or dropped, as the shell's channel settles a call whose responder goes away
// unanswered.

#include "commands/dispatcher.h"

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace qiro::test {

class CommandReplies {
 public:
  // One call's responder; `name` labels its answer in answered_by().
  Responder responder(std::string name = {}) {
    auto settle = std::make_shared<Settle>(tally_, std::move(name));
    return [settle](CommandReply r) { settle->answer(r); };
  }
  // Each answer's code ("ok", an AppError code, or "refused" for the shell's rejection).
  std::vector<std::string> answered() const {
    std::lock_guard lock(tally_->mu);
    return tally_->answered;
  }
  // The names of the calls answered so far, in the order of their answers.
  std::vector<std::string> answered_by() const {
    std::lock_guard lock(tally_->mu);
    return tally_->answered_by;
  }
  int dropped() const {
    std::lock_guard lock(tally_->mu);
    return tally_->dropped;
  }

 private:
  struct Tally {
    std::mutex mu;
    std::vector<std::string> answered;
    std::vector<std::string> answered_by;
    int dropped = 0;
  };
  struct Settle {
    Settle(std::shared_ptr<Tally> t, std::string n) : tally(std::move(t)), name(std::move(n)) {}
    ~Settle() {
      if (answered) return;
      std::lock_guard lock(tally->mu);
      ++tally->dropped;
    }
    Settle(const Settle&) = delete;
    Settle& operator=(const Settle&) = delete;
    void answer(const CommandReply& r) {
      answered = true;
      std::string code = "ok";
      if (!r.ok) code = r.body.is_object() ? std::string(r.body.at("code").as_string()) : "refused";
      std::lock_guard lock(tally->mu);
      tally->answered.push_back(code);
      tally->answered_by.push_back(name);
    }
    std::shared_ptr<Tally> tally;
    std::string name;
    bool answered = false;
  };

  std::shared_ptr<Tally> tally_ = std::make_shared<Tally>();
};

}  // namespace qiro::test
