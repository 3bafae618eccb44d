"""End to end: a 404 that a web page brings says nothing of the objects.

Through the real terraform (scaled-clock build): with both endpoints at a web server that answers every
request with an HTML 404 page, as a mistyped endpoint does, a destroy without refresh and a plan fail,
naming the status, the URL and the endpoint attribute, and the state keeps every object; the stand-in's
own 404 still removes them.
"""

import http.server
import os
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Standin, TerraformWorkspace, flat, provider_block, requires_provider  # noqa: E402
from identifier_test import ASSIGNED, stored  # noqa: E402

PAGE = b"<!DOCTYPE html>\n<html><head><title>404 Not Found</title></head><body><h1>Not Found</h1></body></html>\n"


class PageHandler(http.server.BaseHTTPRequestHandler):
    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        self.rfile.read(length)
        self.send_response(404)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(PAGE)))
        self.end_headers()
        self.wfile.write(PAGE)

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = answer

    def log_message(self, *args):
        pass


class WebServer:
    """A web server on 127.0.0.1 that answers every path with a 404 page."""

    def __enter__(self):
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), PageHandler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()


@requires_provider(scaled=True)
class WrongEndpointTest(unittest.TestCase):
    def test_a_web_pages_404_removes_nothing(self):
        with Standin() as api, WebServer() as web, TerraformWorkspace(scaled=True) as tf:
            blocks = "".join(kind.block(api, kind.parent(api), label=f"r{i}") for i, kind in enumerate(ASSIGNED))
            tf.write(provider_block(api) + blocks)
            tf.apply()
            addresses = sorted(f"{r['type']}.{r['name']}" for r in tf.state_json()["resources"])
            self.assertEqual(len(addresses), len(ASSIGNED))
            objects = stored(api)

            tf.write(provider_block(api, endpoint=web.url, sqlserver_endpoint=web.url + "/sqlserver") + blocks)
            for args in (["destroy", "-auto-approve", "-refresh=false"], ["plan"]):
                result = tf.run(args)
                self.assertNotEqual(result.returncode, 0, result.stdout)
                self.assertNotIn("Destroy complete", result.stdout)
                stderr = flat(result.stderr)
                verb = "DELETE" if args[0] == "destroy" else "GET"
                for setting, path in (("postgrestarn_custom_endpoint", "/v3alpha1/projects/"),
                                      ("sqlservertarn_custom_endpoint", "/sqlserver/v3alpha1/projects/"),
                                      ("sqlservertarn_custom_endpoint", "/sqlserver/v3beta1/projects/")):
                    self.assertIn(f'404 Not Found: {verb} "{web.url}{path}', stderr)
                    self.assertIn(f"answered with a web page, not the service; check {setting}", stderr)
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
