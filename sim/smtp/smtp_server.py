#!/usr/bin/python3
"""smtp_server: a real SMTP server on 127.0.0.1 for tests (aiosmtpd).

Two listeners: --starttls-port (plain at first, STARTTLS offered; AUTH only
after it) and --tls-port (TLS from the first byte). With --user and
--password, AUTH PLAIN with exactly those is required before MAIL.

DIR/script.json (read at every command; absent or {} is a well-behaved
server) scripts misbehaviour:
  "starttls": false        EHLO does not offer STARTTLS (a stripping peer)
  "auth_optional": true    AUTH is offered without TLS and MAIL is taken
                           without AUTH (with "starttls": false, a peer in
                           the middle that would read the password and mail)
  "data_reply": "451 ..."  the reply to the message instead of 250
  "drop_at": "EHLO" | "AUTH" | "MAIL" | "RCPT" | "DATA"
                           the connection is dropped at that command
  "silent_at": "CONNECT" | "EHLO" | "MAIL" | "RCPT" | "DATA"
                           the connection is accepted (and its TLS, on the
                           TLS port) but that greeting or reply never comes

Each connection is logged as "smtp: connection on PORT" once.

Each accepted message is delivered into DIR/mail/ as NNNNN.eml (the bytes
received) and NNNNN.json beside it, written last and whole:
  {"mail_from", "rcpt_tos", "auth_user" (null without AUTH), "tls" (bool),
   "port", "headers" (list of [name, raw value]), "subject", "from", "to",
   "date" (decoded by Python's email package), "content_type", "charset",
   "transfer_encoding", "body" (the decoded text), "defects" (list)}
"""
import argparse
import asyncio
import email
import email.policy
import json
import os
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def load_script(folder):
    try:
        with open(os.path.join(folder, "script.json"), encoding="utf-8") as f:
            return json.load(f)
    except FileNotFoundError:
        return {}


def parse_message(raw):
    msg = email.message_from_bytes(raw, policy=email.policy.default)
    body = ""
    if not msg.is_multipart():
        payload = msg.get_payload(decode=True) or b""
        body = payload.decode(msg.get_content_charset() or "utf-8", "replace")
    raw_msg = email.message_from_bytes(raw, policy=email.policy.compat32)
    return {
        "headers": [[k, str(v)] for k, v in raw_msg.items()],
        "subject": str(msg.get("Subject", "")),
        "from": str(msg.get("From", "")),
        "to": str(msg.get("To", "")),
        "date": str(msg.get("Date", "")),
        "content_type": msg.get_content_type(),
        "charset": msg.get_content_charset(),
        "transfer_encoding": str(msg.get("Content-Transfer-Encoding", "")),
        "body": body,
        "defects": [type(d).__name__ for d in msg.defects],
    }


class Handler:
    def __init__(self, folder):
        self.folder = folder
        self.mail_dir = os.path.join(folder, "mail")
        os.makedirs(self.mail_dir, exist_ok=True)
        self.count = 0

    async def hold_if_silent(self, command):
        if load_script(self.folder).get("silent_at") == command:
            print("smtp: silent at %s" % command, flush=True)
            # cancelled when the client gives up and closes
            await asyncio.Event().wait()

    def dropped(self, server, command):
        if load_script(self.folder).get("drop_at") == command:
            print("smtp: dropping the connection at %s" % command, flush=True)
            server.transport.abort()
            return True
        return False

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        await self.hold_if_silent("EHLO")
        session.host_name = hostname
        if self.dropped(server, "EHLO"):
            return []
        if load_script(self.folder).get("starttls") is False:
            responses = [r for r in responses if r != "250-STARTTLS"]
        return responses

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        await self.hold_if_silent("MAIL")
        if self.dropped(server, "MAIL"):
            return "421 closing"
        envelope.mail_from = address
        envelope.mail_options.extend(mail_options)
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        await self.hold_if_silent("RCPT")
        if self.dropped(server, "RCPT"):
            return "421 closing"
        envelope.rcpt_tos.append(address)
        envelope.rcpt_options.extend(rcpt_options)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        await self.hold_if_silent("DATA")
        if self.dropped(server, "DATA"):
            return "421 closing"
        reply = load_script(self.folder).get("data_reply")
        if reply:
            return reply
        self.count += 1
        base = os.path.join(self.mail_dir, "%05d" % self.count)
        raw = envelope.original_content or b""
        with open(base + ".eml", "wb") as f:
            f.write(raw)
        record = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "auth_user": session.auth_data.login.decode("utf-8", "replace")
            if isinstance(session.auth_data, LoginPassword) else None,
            "tls": server.transport.get_extra_info("sslcontext") is not None or session.ssl is not None,
            "port": server.transport.get_extra_info("sockname")[1],
        }
        record.update(parse_message(raw))
        with open(base + ".tmp", "w", encoding="utf-8") as f:
            json.dump(record, f, ensure_ascii=False)
        os.rename(base + ".tmp", base + ".json")
        print("smtp: delivered %s.eml" % base, flush=True)
        return "250 OK: queued as %05d" % self.count


def unless_open_auth(name):
    """aiosmtpd's setting `name` of a session, off while its script asks for open AUTH."""
    def get(session):
        return getattr(session, name + "_setting") and not session.open_auth()

    def put(session, value):
        setattr(session, name + "_setting", value)
    return property(get, put)


class ScriptedSMTP(SMTP):
    """An SMTP session that can stay silent before its greeting, or take mail without AUTH."""

    def __init__(self, handler, **kwargs):
        self.script_handler = handler
        super().__init__(handler, **kwargs)

    async def _handle_client(self):
        print("smtp: connection on %d" % self.transport.get_extra_info("sockname")[1], flush=True)
        await self.script_handler.hold_if_silent("CONNECT")
        await super()._handle_client()

    # What a stripping peer in the middle would offer: AUTH in the clear,
    # and MAIL taken without it.
    def open_auth(self):
        return load_script(self.script_handler.folder).get("auth_optional") is True

    _auth_required = unless_open_auth("_auth_required")
    _auth_require_tls = unless_open_auth("_auth_require_tls")


def make_authenticator(handler, user, password):
    def authenticate(server, session, envelope, mechanism, auth_data):
        if handler.dropped(server, "AUTH"):
            return AuthResult(success=False, handled=True)
        ok = (mechanism == "PLAIN" and isinstance(auth_data, LoginPassword)
              and auth_data.login == user.encode() and auth_data.password == password.encode())
        print("smtp: AUTH %s %s" % (mechanism, "accepted" if ok else "refused"), flush=True)
        return AuthResult(success=ok, handled=False, auth_data=auth_data)
    return authenticate


async def serve(args):
    handler = Handler(args.dir)
    ctx = None
    if args.cert and args.key:
        ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        ctx.load_cert_chain(args.cert, args.key)
    auth = {}
    if args.user is not None:
        auth = {"auth_required": True, "auth_exclude_mechanism": ["LOGIN"],
                "authenticator": make_authenticator(handler, args.user, args.password or "")}
    loop = asyncio.get_running_loop()
    servers = [await loop.create_server(
        lambda: ScriptedSMTP(handler, hostname="smtp.test", tls_context=ctx, timeout=30, **auth),
        "127.0.0.1", args.starttls_port)]
    if ctx:
        # TLS from the first byte: AUTH needs no STARTTLS here
        servers.append(await loop.create_server(
            lambda: ScriptedSMTP(handler, hostname="smtp.test", auth_require_tls=False, timeout=30, **auth),
            "127.0.0.1", args.tls_port, ssl=ctx))
    print("smtp: listening", flush=True)
    await asyncio.gather(*(s.serve_forever() for s in servers))


def main():
    p = argparse.ArgumentParser(description="SMTP server for tests on 127.0.0.1 (STARTTLS, implicit TLS, AUTH PLAIN).")
    p.add_argument("--dir", required=True, help="folder of script.json and the delivered mail/")
    p.add_argument("--starttls-port", type=int, default=587)
    p.add_argument("--tls-port", type=int, default=465)
    p.add_argument("--cert", help="server certificate (PEM); with --key turns TLS on")
    p.add_argument("--key", help="its private key (PEM)")
    p.add_argument("--user", help="the one user AUTH PLAIN accepts (AUTH then required)")
    p.add_argument("--password", help="that user's password")
    args = p.parse_args()
    try:
        asyncio.run(serve(args))
    except KeyboardInterrupt:
        sys.exit(0)


if __name__ == "__main__":
    main()
