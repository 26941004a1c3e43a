#pragma once

#include <QByteArray>

// The two references the agent is measured against, each run as its own process from the
// benchmark's program (so that its CPU time and instructions can be counted like the
// agent's). Both serve the listening socket listenFd with one epoll loop and run until
// SIGTERM.

// A minimal TCP-to-serial forwarder without any framing: bytes from a client go to the
// device as they are, bytes from the device go to the client that wrote last. The floor of
// the machine: what moving the bytes costs.
int runFloorForwarder(int listenFd, const char* devicePath);

// Answers every read from a client with the same fixed bytes: what serving a reply from
// memory costs without any logic.
int runFixedReplyServer(int listenFd, const QByteArray& reply);
