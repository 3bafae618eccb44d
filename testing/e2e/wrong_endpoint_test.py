"""End to end: only the service's own answer changes the state.

Through the real terraform (scaled-clock build): with both endpoints at a server that is not the
service and answers every request alike (a web server's 404 with no record, a gateway's JSON, an XHTML
page, a captive portal's 200 page), a destroy without refresh and a plan fail, naming the status, the
URL and the endpoint attribute, and the state keeps every object; the stand-in's own 404 (its error
record) still removes them.
"""

import http.server
import os
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Standin, TerraformWorkspace, flat, provider_block, requires_provider  # noqa: E402
from identifier_test import ASSIGNED, stored  # noqa: E402
from sqlserver_database_user_test import ALPHA  # noqa: E402

XHTML = (b'<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.0 Strict//EN" '
         b'"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd">\n<html xmlns="http://www.w3.org/1999/xhtml">'
         b'<body><h1>Not Found</h1></body></html>\n')

# (name, status, Content-Type or None, body, how the error says it was answered)
NO_RECORD = "without the service's error record"
PAGE = "with a web page"
ANSWERS = [
    ("an empty 404 without a type", 404, None, b"", f"{NO_RECORD} (an empty body)"),
    ("a web server's plain 404", 404, "text/plain; charset=utf-8", b"404 page not found\n",
     f"{NO_RECORD} (a body typed text/plain)"),
    ("a gateway's JSON", 404, "application/json", b'{"message":"no Route matched with those values"}',
     f"{NO_RECORD} (JSON of another shape)"),
    ("an XHTML page", 404, "application/xhtml+xml", XHTML, PAGE),
    ("a captive portal's page", 200, None, b"<!-- portal -->\n<!DOCTYPE  html>\n<title>Sign in</title>\n", PAGE),
]


class Answering(http.server.ThreadingHTTPServer):
    """A server on 127.0.0.1 that answers every request with one status, type and body."""

    def __init__(self, status, content_type, body):
        self.answer = (status, content_type, body)
        super().__init__(("127.0.0.1", 0), AnswerHandler)
        self.url = f"http://127.0.0.1:{self.server_address[1]}"

    def __enter__(self):
        threading.Thread(target=self.serve_forever, daemon=True).start()
        return self

    def __exit__(self, *exc):
        self.shutdown()
        self.server_close()


class AnswerHandler(http.server.BaseHTTPRequestHandler):
    def answer(self):
        self.rfile.read(int(self.headers.get("Content-Length") or 0))
        status, content_type, body = self.server.answer
        self.send_response(status)
        if content_type:
            self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = answer

    def log_message(self, *args):
        pass


@requires_provider(scaled=True)
class WrongEndpointTest(unittest.TestCase):
    def test_only_the_services_answer_removes_an_object(self):
        with Standin() as api, TerraformWorkspace(scaled=True) as tf:
            blocks = "".join(kind.block(api, kind.parent(api), label=f"r{i}") for i, kind in enumerate(ASSIGNED))
            # A SQL Server database too: its delete has no reply record to read.
            instance = ALPHA.make_instance(api)
            blocks += ALPHA.user_block(instance, "owner", ["owner"], name="owner") + ALPHA.database_block(
                instance, "orders", f"{ALPHA.type_name('user')}.owner.username")
            tf.write(provider_block(api) + blocks)
            tf.apply()
            addresses = sorted(f"{r['type']}.{r['name']}" for r in tf.state_json()["resources"])
            self.assertEqual(len(addresses), len(ASSIGNED) + 2)
            objects = stored(api)

            for name, status, content_type, body, how in ANSWERS:
                with self.subTest(name), Answering(status, content_type, body) as other:
                    tf.write(provider_block(api, endpoint=other.url, sqlserver_endpoint=other.url + "/sqlserver") +
                             blocks)
                    for args in (["destroy", "-auto-approve", "-refresh=false"], ["plan"]):
                        result = tf.run(args)
                        self.assertNotEqual(result.returncode, 0, result.stdout)
                        self.assertNotIn("Destroy complete", result.stdout)
                        stderr = flat(result.stderr)
                        verb = "DELETE" if args[0] == "destroy" else "GET"
                        line = "200 OK" if status == 200 else "404 Not Found"
                        for setting, path in (("postgrestarn_custom_endpoint", "/v3alpha1/projects/"),
                                              ("sqlservertarn_custom_endpoint", "/sqlserver/v3alpha1/projects/"),
                                              ("sqlservertarn_custom_endpoint", "/sqlserver/v3beta1/projects/")):
                            self.assertIn(f'{line}: {verb} "{other.url}{path}', stderr)
                            self.assertIn(f"answered {how}, status code {status}", stderr)
                            self.assertIn(f"Check {setting}: this reply did not come from the service.", stderr)
                        self.assertEqual(sorted(f"{r['type']}.{r['name']}" for r in tf.state_json()["resources"]),
                                         addresses)
                    self.assertEqual(stored(api), objects)

            # The service's own 404: gone, each delete is done.
            api.reset()
            tf.write(provider_block(api) + blocks)
            tf.destroy("-refresh=false")
            self.assertEqual(tf.state_json()["resources"], [])


if __name__ == "__main__":
    unittest.main()
