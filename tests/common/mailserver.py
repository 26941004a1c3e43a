#!/usr/bin/python3
"""A real SMTP server for the tests: Debian's aiosmtpd on the loopback interface.

Prints "PORT <n>" once it listens. Every message it accepts is written whole into
FOLDER as <n>.json: the envelope, whether TLS and authentication were used, the raw
bytes as received, and the message as Python's email package reads it (headers with
RFC 2047 words decoded, the body with its transfer encoding undone), so that the
tests compare our messages against an independent reader.

  mailserver.py FOLDER [--port N] [--cert CERT --key KEY [--implicit-tls]]
                [--user NAME --password TEXT] [--refuse PREFIX]...

With --user, a message is taken only after AUTH with that login.
"""
import argparse
import asyncio
import email
import email.policy
import json
import logging
import os
import ssl
import sys
import warnings

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


class Handler:
    def __init__(self, folder, refused):
        self.folder = folder
        self.refused = refused
        self.count = 0

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if any(address.startswith(prefix) for prefix in self.refused):
            return "550 5.1.1 <%s>: Recipient address rejected: no such user" % address
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        raw = envelope.original_content
        message = email.message_from_bytes(raw, policy=email.policy.default)
        record = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "tls": server.transport.get_extra_info("ssl_object") is not None,
            "authenticated": bool(session.authenticated),
            "headers": [[k, str(v)] for k, v in message.items()],
            "subject": str(message["subject"]),
            "from": str(message["from"]),
            "to": str(message["to"]),
            "body": message.get_content(),
            "raw": raw.decode("utf-8", "replace"),
        }
        self.count += 1
        name = os.path.join(self.folder, "%04d.json" % self.count)
        with open(name + ".tmp", "w", encoding="utf-8") as out:
            json.dump(record, out, ensure_ascii=False)
        os.rename(name + ".tmp", name)
        return "250 2.0.0 Ok: queued as %04d" % self.count


def main():
    # aiosmtpd warns about its own use of a deprecated attribute.
    warnings.simplefilter("ignore", DeprecationWarning)
    # A client that rejects the certificate is a case under test, not a fault to trace.
    logging.getLogger("mail.log").setLevel(logging.CRITICAL)
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--implicit-tls", action="store_true")
    parser.add_argument("--user")
    parser.add_argument("--password")
    parser.add_argument("--refuse", action="append", default=[])
    args = parser.parse_args()

    context = None
    if args.cert:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)
    starttls = context is not None and not args.implicit_tls

    def authenticator(server, session, envelope, mechanism, auth_data):
        # Without --user, AUTH is offered all the same (aiosmtpd always offers it) and
        # any login is taken, but no message needs one.
        ok = (isinstance(auth_data, LoginPassword)
              and (not args.user
                   or (auth_data.login.decode() == args.user
                       and auth_data.password.decode() == args.password)))
        return AuthResult(success=ok, handled=False)

    handler = Handler(args.folder, args.refuse)

    def factory():
        return SMTP(handler, hostname="mail.test",
                    tls_context=context if starttls else None,
                    require_starttls=starttls,
                    authenticator=authenticator,
                    auth_required=bool(args.user),
                    auth_require_tls=starttls)

    loop = asyncio.new_event_loop()
    server = loop.run_until_complete(loop.create_server(
        factory, "127.0.0.1", args.port, ssl=context if args.implicit_tls else None))
    print("PORT", server.sockets[0].getsockname()[1], flush=True)
    try:
        loop.run_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
