// The setup check of sarvik-mailcheck: each step of reaching the configured mail
// servers, printed in Czech as it is done, with its result. Plain C++ over the
// library's own parts, so that it checks exactly what the library will do.
#pragma once

#include <functional>
#include <string>

namespace agentvx {

struct MailCheckInput
{
    std::string configPath; // the library's configuration file (or a mail store)
    std::string user;       // as the agent hands them to the library (UTF-8)
    std::string password;
    std::string workDir;
    std::string testRecipient; // empty: no test message
};

// Runs every step; each line goes to print as it is made. True when every
// step that was done worked.
bool runMailCheck(const MailCheckInput& input,
                  const std::function<void(const std::string&)>& print);

} // namespace agentvx
