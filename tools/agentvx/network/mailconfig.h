// The network backend's configuration file: what it holds, its defaults (this
// file is the one place for them) and its reader. Pure: built from the parsed
// text, no I/O. Every key is documented in tools/agentvx/README.md.
//
//   [Backend] Type     store | network
//   [Smtp]    Url Tls CaFile From Timeout Login PasswordFile
//   [Imap]    Url Tls CaFile Interval Timeout Login Folder Extensions PasswordFile
//   [Addresses] <address type>=<template with {recipient}>
//   [Queue]   Dir Retry RetryMax Flush AnswerWithin
//   [Kinds]   <kind>=<rules: "header Name: value; part type/subtype">
#pragma once

#include "inisections.h"

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace agentvx {

enum class BackendType { Store, Network };

enum class TlsMode {
    Required, // STARTTLS on smtp:// and imap://, TLS from the start on smtps:// and imaps://
    Off       // no TLS at all; only for a server on the loopback interface
};

struct ServerUrl
{
    std::string scheme; // lower case
    std::string host;   // without the brackets of an IPv6 literal
    int port = 0;       // the scheme's port when the URL names none
};

// "smtp://host:587", "imaps://[::1]:993/": scheme, host and port; nothing for
// a text that is no such URL or names a scheme not among schemes.
std::optional<ServerUrl> parseServerUrl(std::string_view url,
                                        const std::vector<std::string>& schemes);

// localhost, 127.0.0.0/8 and ::1.
bool isLoopbackHost(std::string_view host);

struct SmtpSettings
{
    std::string url; // empty: nothing is sent (messages wait in the queue)
    TlsMode tls = TlsMode::Required;
    std::string caFile;               // empty: the system's certificate store
    std::string from;                 // "address" or "Name <address>"; empty: the user
    std::chrono::seconds timeout{30}; // connecting, and each answer of the server
    std::string login;                // empty: the user name handed to initialisation
    std::string passwordFile;         // empty: the password handed to initialisation
};

struct ImapSettings
{
    std::string url; // empty: no mailbox counters
    TlsMode tls = TlsMode::Required;
    std::string caFile;
    std::chrono::seconds interval{10};
    std::chrono::seconds timeout{30};
    std::string login = "{user}";        // template: {ext}, {user}
    std::string folder = "INBOX";        // template: {ext}, {user}
    std::vector<std::string> extensions; // empty: the mailboxes the templates find
    std::string passwordFile;
};

// One rule that gives a message a kind: a header with a value (any value when
// empty; compared without regard to case), or a MIME part of a type
// ("audio/*" matches every subtype).
struct KindRule
{
    enum class Type { Header, Part };
    Type type = Type::Header;
    std::string name;  // header name, or "type/subtype"
    std::string value; // header value; empty for a part
    bool operator==(const KindRule&) const = default;
};

struct KindRules
{
    char kind = 0;
    std::vector<KindRule> rules;
    bool operator==(const KindRules&) const = default;
};

struct QueueSettings
{
    std::string dir;                    // empty: the working folder handed to initialisation
    std::chrono::seconds retry{5};      // first wait after a failed try; doubles
    std::chrono::seconds retryMax{300}; // longest wait between tries
    // Whether a message is flushed to the disk before PosliStavovouZpravu
    // answers (the default), or by the sender thread right after: the answer
    // then never waits for the disk, and a power cut within that moment can
    // lose the message (a crash of the process cannot).
    bool flushBeforeAnswer = true;
    // How long PosliStavovouZpravu waits for the disk to take a message before it
    // answers "not yet queued" (the write goes on); zero: as long as the write takes.
    // Within the 5 ms that the agent can spare between two serial frames.
    std::chrono::milliseconds answerWithin{3};
};

struct MailConfig
{
    BackendType backend = BackendType::Network;
    SmtpSettings smtp;
    ImapSettings imap;
    // Address type -> address template ("{recipient}" stands for the recipient
    // handed over). A type without a template is refused.
    std::map<char, std::string> addresses{{'V', "{recipient}"}, {'I', "{recipient}"}};
    QueueSettings queue;
    std::vector<KindRules> kinds = defaultKinds();

    static std::vector<KindRules> defaultKinds();
};

// The backend a file selects: [Backend] Type when given; otherwise network for
// a file with an [Smtp] or [Imap] section, store for any other file (so a file
// inside a mail store keeps selecting the store). Nothing for an unknown Type.
std::optional<BackendType> selectedBackend(const IniSections& ini);

// Reads the configuration. Every problem of the file (unknown sections and
// keys, values out of range, the parser's own problems) is added to errors as
// one line naming the line of the file; a file with errors must not be used.
MailConfig readMailConfig(const IniSections& ini, std::vector<std::string>& errors);

// Parses "header X-Kind: H; part audio/*". Nothing for a malformed rule.
std::optional<std::vector<KindRule>> parseKindRules(std::string_view text);

// Parses "21, 22, 30-39" into the names 21, 22, 30, ..., 39 (ranges of decimal
// numbers, at most 1000 names in all). Nothing for a malformed list.
std::optional<std::vector<std::string>> parseExtensions(std::string_view text);

// The template with each {name} replaced by its value; nothing when the
// template names a placeholder not among values or has an unclosed brace.
std::optional<std::string> expandTemplate(std::string_view text,
                                          const std::map<std::string, std::string>& values);

} // namespace agentvx
