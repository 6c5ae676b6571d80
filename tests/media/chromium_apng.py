"""APNGs played frame by frame by headless Chromium: those flic convert writes,
and partly transparent ones flic reads.

  chromium_apng.py FLIC CORPUS

Written: FLIC files of each kind the APNG writer treats its own way, converted
to APNG: one palette for every page (its indices kept), pages of their own
palettes that fit in 256 colours together (one palette made from them), more
than 256 colours together (true colour), and pages the same as the page
before (a frame of one pixel). Each frame Chromium shows must equal its FLC
page as flic exports it, and last the file's delay.

Read: APNGs whose frames blend partly transparent pixels (those of the
conversion table, and one whose frame cleared after it shows is laid over the
others, which ffmpeg 5.1 shows as if laid over transparency), converted to FLC
over a background: each page must be Chromium's frame laid over it, to 2 in
255 (Chromium keeps its colours premultiplied by their alpha, and rounds each
blend its own way).

A page served from 127.0.0.1 has Chromium's ImageDecoder decode every frame,
draws it to a canvas and sends its pixels back. Prints one line per file and
'N passed, N failed'; exits 77 (skipped) when Chromium is not installed.
"""
import http.server
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import urllib.parse

from PIL import Image

import conversion_table as table

SKIPPED = 77
READ_TOLERANCE = 2
# How long Chromium may take to start, decode every file and send them back.
CHROMIUM_SECONDS = 120

PAGE = """<!DOCTYPE html>
<meta charset="utf-8">
<script>
async function send(path, body) {
  await fetch(path, {method: "POST", body: body});
}
(async () => {
  try {
    const names = await (await fetch("/files")).json();
    for (const name of names) {
      const data = await (await fetch("/apng/" + encodeURIComponent(name))).arrayBuffer();
      const decoder = new ImageDecoder({data: data, type: "image/png"});
      await decoder.tracks.ready;
      await decoder.completed;
      const count = decoder.tracks.selectedTrack.frameCount;
      const canvas = document.createElement("canvas");
      for (let i = 0; i < count; ++i) {
        const frame = (await decoder.decode({frameIndex: i})).image;
        canvas.width = frame.displayWidth;
        canvas.height = frame.displayHeight;
        const context = canvas.getContext("2d", {willReadFrequently: true});
        context.drawImage(frame, 0, 0);
        const pixels = context.getImageData(0, 0, canvas.width, canvas.height).data;
        await send("/frame?" + new URLSearchParams({name: name, index: i,
                   width: canvas.width, height: canvas.height, duration: frame.duration}),
                   pixels);
        frame.close();
      }
      decoder.close();
      await send("/decoded?" + new URLSearchParams({name: name, frames: count}), "");
    }
    await send("/done", "");
  } catch (e) {
    await send("/failed", String(e));
  }
})();
</script>
"""


def written_sources(flic, corpus, d):
    """FLIC files of each kind the writer treats its own way, by name."""
    def indexed(path, palette, pixels, w, h):
        im = Image.new("P", (w, h))
        im.putpalette(palette)
        im.putdata(pixels)
        im.save(path)

    # Each page in 200 colours of its own: 600 together, more than one palette holds.
    many = []
    for k in range(3):
        palette = [c for i in range(256) for c in ((i * 7 + k * 85) % 256, (i * 3 + k * 40) % 256,
                                                    (i * 11 + k) % 256)]
        name = os.path.join(d, f"many{k}.png")
        indexed(name, palette, [(x + y * 3 + k) % 200 for y in range(30) for x in range(40)], 40, 30)
        many.append(name)
    table.run(flic, "create", os.path.join(d, "many.flc"), *many, "--delay", "90")
    # Pages that repeat the page before: each later frame one pixel.
    still = os.path.join(d, "still.png")
    indexed(still, [v for i in range(256) for v in (i, 255 - i, i // 2)],
            [(x * y) % 256 for y in range(24) for x in range(32)], 32, 24)
    table.run(flic, "create", os.path.join(d, "still.flc"), still, still, still, "--delay", "250")
    return {
        "intro.fli (one palette)": os.path.join(corpus, "allegro-pas/intro.fli"),
        "UNTITLED.F (its palette changes on every page)": os.path.join(corpus, "jkent-src/UNTITLED.F"),
        "2422.flc": os.path.join(corpus, "pillow/2422.flc"),
        "many.flc (more than 256 colours together)": os.path.join(d, "many.flc"),
        "still.flc (pages the same)": os.path.join(d, "still.flc"),
    }


def read_sources(d):
    """Partly transparent APNGs, by name."""
    makers = {
        "pillow-rgba-layers.apng": table.pillow_apng_layers,
        "pillow-rgba-layers-cleared-over.apng": lambda o: table.pillow_apng_layers(o, True),
        "pillow-rgba-background-over.apng": lambda o: table.pillow_apng(o, "RGBA", 1, 1),
        "pillow-rgba-previous-source.apng": lambda o: table.pillow_apng(o, "RGBA", 2, 0),
        "ffmpeg-rgba.apng": lambda o: table.ffmpeg("-filter_complex", table.LAVFI_ALPHA, "-plays",
                                                   "0", "-f", "apng", o),
    }
    sources = {}
    for name, make in makers.items():
        sources[name] = os.path.join(d, name)
        make(sources[name])
    return sources


def flic_pages(flic, path, d):
    """Every page as flic exports it, 8-bit RGBA, and the file's delay in ms."""
    out = tempfile.mkdtemp(dir=d)
    table.run(flic, "export", path, "--all", "-o", os.path.join(out, "p%04d.png"))
    pages = [Image.open(os.path.join(out, n)).convert("RGBA").tobytes()
             for n in sorted(os.listdir(out))]
    info = json.loads(table.run(flic, "info", "--json", path).stdout)
    return pages, info["delay_ms"]


class Results:
    def __init__(self, apngs):
        self.apngs = apngs  # name -> path
        self.frames = {name: {} for name in apngs}  # name -> index -> (w, h, duration, rgba)
        self.counts = {}
        self.failure = None
        self.finished = threading.Event()


def handler(results):
    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def reply(self, body, kind):
            self.send_response(200)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            url = urllib.parse.urlparse(self.path)
            if url.path == "/":
                self.reply(PAGE.encode(), "text/html")
            elif url.path == "/files":
                self.reply(json.dumps(list(results.apngs)).encode(), "application/json")
            elif url.path.startswith("/apng/"):
                name = urllib.parse.unquote(url.path[len("/apng/"):])
                with open(results.apngs[name], "rb") as f:
                    self.reply(f.read(), "image/png")
            else:
                self.send_error(404)

        def do_POST(self):
            url = urllib.parse.urlparse(self.path)
            query = {k: v[0] for k, v in urllib.parse.parse_qs(url.query).items()}
            body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
            if url.path == "/frame":
                results.frames[query["name"]][int(query["index"])] = (
                    int(query["width"]), int(query["height"]), int(query["duration"] or 0), body)
            elif url.path == "/decoded":
                results.counts[query["name"]] = int(query["frames"])
            elif url.path == "/failed":
                results.failure = body.decode(errors="replace")
                results.finished.set()
            elif url.path == "/done":
                results.finished.set()
            self.reply(b"", "text/plain")
    return Handler


def chromium_decode(browser, results, d):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler(results))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    # The flags keep Chromium from reaching out to the network and ask for a
    # profile of its own; it refuses to start as root without --no-sandbox.
    args = [browser, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--user-data-dir=" + os.path.join(d, "profile")]
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        args.append("--no-sandbox")
    args.append(f"http://127.0.0.1:{server.server_address[1]}/")
    browser_run = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   start_new_session=True)
    try:
        if not results.finished.wait(CHROMIUM_SECONDS):
            results.failure = f"Chromium sent no answer in {CHROMIUM_SECONDS} s"
    finally:
        os.killpg(browser_run.pid, signal.SIGTERM)  # Chromium and the processes it started
        try:
            browser_run.wait(10)
        except subprocess.TimeoutExpired:
            os.killpg(browser_run.pid, signal.SIGKILL)
            browser_run.wait()
        server.shutdown()
        server.server_close()


def check_written(results, name, pages, delay_ms):
    frames = results.frames[name]
    if results.counts.get(name) != len(pages):
        return f"Chromium decodes {results.counts.get(name)} frames, not {len(pages)}"
    for i, page in enumerate(pages):
        width, height, duration, rgba = frames.get(i, (0, 0, 0, b""))
        if rgba != page:
            differs = next((p // 4 for p in range(min(len(rgba), len(page))) if rgba[p] != page[p]),
                           None)
            return f"frame {i + 1} differs ({width}x{height}, first at pixel {differs})"
        if len(pages) > 1 and duration != delay_ms * 1000:
            return f"frame {i + 1} lasts {duration} us, not {delay_ms} ms"
    return None


def check_read(flic, results, name, path):
    flc = path + ".flc"
    table.run(flic, "convert", "--quiet", "--background", table.BACKGROUND_ARG, path, flc)
    ours, pages = table.flc_pages(flic, flc)
    frames = results.frames[name]
    if results.counts.get(name) != pages:
        return f"Chromium decodes {results.counts.get(name)} frames, the FLC file has {pages} pages"
    shown = b"".join(table.over(frames[i][3]) for i in range(pages))
    problem = table.first_difference(ours, shown, READ_TOLERANCE)
    return f"not Chromium's frames: {problem}" if problem else None


def main():
    flic, corpus = sys.argv[1], sys.argv[2]
    browser = shutil.which("chromium") or shutil.which("chromium-browser")
    if browser is None:
        print("skipped: Chromium is not installed (Debian's chromium package; "
              "scripts/setup.sh test installs it)")
        return SKIPPED
    d = tempfile.mkdtemp(prefix="flic-chromium-")
    try:
        written = written_sources(flic, corpus, d)
        read = read_sources(d)
        apngs, expected = dict(read), {}
        for i, (name, path) in enumerate(written.items()):
            apngs[name] = os.path.join(d, f"written-{i}.png")
            table.run(flic, "convert", "--quiet", path, apngs[name])
            expected[name] = flic_pages(flic, path, d)
        results = Results(apngs)
        chromium_decode(browser, results, d)
        outcomes = []
        for name in apngs:
            problem = results.failure or (check_written(results, name, *expected[name])
                                          if name in written else
                                          check_read(flic, results, name, read[name]))
            outcomes.append((f"{'written' if name in written else 'read'}: {name}", problem))
    finally:
        shutil.rmtree(d)
    return table.report(outcomes)


if __name__ == "__main__":
    sys.exit(main())
