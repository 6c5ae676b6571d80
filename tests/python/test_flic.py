"""The Python module flic and its Pillow plug-in, installed, against the
installed flic tool and ffmpeg. FLIC_TEST_TOOL names the tool,
FLIC_TEST_CORPUS the folder of FLIC files made elsewhere."""
import errno
import os
import re
import subprocess
import tempfile
import threading
import time
import unittest

import flic
import flic.pillow  # noqa: F401 - registers the plug-in
from PIL import Image

TOOL = os.environ["FLIC_TEST_TOOL"]
CORPUS = os.environ["FLIC_TEST_CORPUS"]
W, H = 37, 23  # an odd width: rows of no round size


def palette_of(seed):
    return bytes((seed * 7 + i * c) % 256 for i in range(256) for c in (1, 3, 5))


def page_of(seed):
    return bytes((seed + x * x + y) % 256 for y in range(H) for x in range(W))


def tool_pages(path):
    """Every page's indices as the flic tool decodes them."""
    raw = subprocess.run([TOOL, "export", path, "--all", "--raw", "-o", "-"], check=True,
                         capture_output=True).stdout
    with flic.open(path) as animation:
        size = animation.width * animation.height
    return [raw[i:i + size] for i in range(0, len(raw), size)]


def ffmpeg_frames(path, width, height, count):
    """The first `count` frames as ffmpeg decodes them (it shows the ring frame too)."""
    raw = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-frames:v", str(count), "-f", "rawvideo",
                          "-pix_fmt", "rgb24", "-"], check=True, capture_output=True).stdout
    size = width * height * 3
    return [raw[i:i + size] for i in range(0, len(raw), size)]


def rgb_of(pixels, palette):
    return b"".join(palette[p * 3:p * 3 + 3] for p in pixels)


class Folder(unittest.TestCase):
    def setUp(self):
        self._folder = tempfile.TemporaryDirectory()
        self.folder = self._folder.name

    def tearDown(self):
        self._folder.cleanup()

    def path(self, name):
        return os.path.join(self.folder, name)


class ModuleTest(Folder):
    def test_pages_written_are_read_back_by_the_module_and_the_tool(self):
        path = self.path("a.flc")
        pages = [(page_of(i), palette_of(i % 2)) for i in range(5)]
        flic.create(path, W, H, pages, delay=90)
        with flic.open(path) as animation:
            self.assertEqual((animation.format, animation.width, animation.height, len(animation)), ("FLC", W, H, 5))
            read = list(animation)
            self.assertEqual([(p.pixels, p.palette) for p in read], pages)
            self.assertEqual(read[0].delay, 90)
            self.assertEqual(animation.read(2).pixels, pages[1][0])  # backwards: decoded from the start
            self.assertEqual(animation.read_rgb(4), rgb_of(*pages[3]))
            stamp = animation.stamp()
            self.assertEqual(len(stamp.pixels), stamp.width * stamp.height)
        self.assertEqual(tool_pages(path), [p for p, _ in pages])

    def test_edits_leave_the_pages_a_model_expects(self):
        path = self.path("e.flc")
        model = [(page_of(i), palette_of(0)) for i in range(4)]
        flic.create(path, W, H, model)
        steps = [
            (flic.append, (path, page_of(10), palette_of(1)), lambda m: m.append((page_of(10), palette_of(1)))),
            (flic.insert, (path, 1, page_of(11), palette_of(2)), lambda m: m.insert(0, (page_of(11), palette_of(2)))),
            (flic.replace, (path, 3, page_of(12), palette_of(0)), lambda m: m.__setitem__(2, (page_of(12), palette_of(0)))),
            (flic.delete, (path, 2, 2), lambda m: m.__delitem__(slice(1, 3))),
            (flic.insert, (path, 4, page_of(13), palette_of(1)), lambda m: m.insert(3, (page_of(13), palette_of(1)))),
            (flic.delete, (path, 5), lambda m: m.__delitem__(4)),  # the last page: a new ring frame
        ]
        for edit, arguments, change in steps:
            edit(*arguments)
            change(model)
            with flic.open(path) as animation:
                self.assertEqual([(p.pixels, p.palette) for p in animation], model, edit.__name__)
        self.assertEqual(tool_pages(path), [p for p, _ in model])
        check = subprocess.run([TOOL, "check", path], capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        self.assertIn(", ring frame", check.stdout)

    def test_refused_edits_leave_the_file_as_it_was(self):
        path = self.path("r.flc")
        flic.create(path, W, H, [(page_of(i), palette_of(0)) for i in range(2)])
        with open(path, "rb") as original:
            before = original.read()
        refusals = [
            (lambda: flic.replace(path, 3, page_of(0), palette_of(0)), "no such page"),
            (lambda: flic.insert(path, 0, page_of(0), palette_of(0)), "no such page"),
            (lambda: flic.delete(path, 1, 2), "at least one page"),
            (lambda: flic.delete(path, 2, 5), "no such page"),
        ]
        for refusal, words in refusals:
            with self.assertRaises(flic.FlicError) as raised:
                refusal()
            self.assertIn(words, str(raised.exception))
        with self.assertRaises(ValueError):
            flic.append(path, page_of(0)[:-1], palette_of(0))  # one byte short of a page
        with open(path, "rb") as after:
            self.assertEqual(after.read(), before)
        self.assertEqual(sorted(os.listdir(self.folder)), ["r.flc"])  # no temporary file left

    def test_errors_name_the_file_and_the_reason(self):
        text = self.path("notes.txt")
        with open(text, "w") as notes:
            notes.write("not an animation" * 20)
        with self.assertRaises(flic.FlicError) as raised:
            flic.open(text)
        self.assertIn("notes.txt: not a FLIC file", str(raised.exception))
        with self.assertRaises(flic.FlicError):
            flic.open(self.path("missing.flc"))
        with self.assertRaises(flic.FlicError):
            flic.append(os.path.join(CORPUS, "pillow", "a.fli"), bytes(320 * 200), palette_of(0))

    def test_a_writer_that_fails_leaves_nothing(self):
        path = self.path("w.flc")
        with self.assertRaises(RuntimeError):
            with flic.Writer(path, W, H) as writer:
                writer.add(page_of(0), palette_of(0))
                raise RuntimeError("the program stops")
        self.assertEqual(os.listdir(self.folder), [])

    def test_files_are_replaced_as_the_tool_replaces_them(self):
        path, link = self.path("k.flc"), self.path("link.flc")
        flic.create(path, W, H, [(page_of(0), palette_of(0))])
        os.chmod(path, 0o640)
        try:
            os.setxattr(path, "user.note", b"kept")
            attributes = True
        except OSError as error:  # a file system without user attributes
            if error.errno not in (errno.ENOTSUP, errno.EOPNOTSUPP):
                raise
            attributes = False
        os.symlink("k.flc", link)
        # An edit and a new file through the link: the file gets them, the link stays,
        # and the mode and the attributes are kept.
        for change, pages in ((lambda: flic.append(link, page_of(1), palette_of(0)), 2),
                              (lambda: flic.create(link, W, H, [(page_of(2), palette_of(0))]), 1)):
            change()
            self.assertTrue(os.path.islink(link))
            self.assertEqual(os.stat(path).st_mode & 0o7777, 0o640)
            if attributes:
                self.assertEqual(os.getxattr(path, "user.note"), b"kept")
            with flic.open(path) as animation:
                self.assertEqual(len(animation), pages)
        # A file of several names is refused, by an edit and by a new file alike.
        os.link(path, self.path("second.flc"))
        with open(path, "rb") as original:
            before = original.read()
        for refused in (lambda: flic.append(path, page_of(1), palette_of(0)), lambda: flic.delete(path, 1),
                        lambda: flic.create(path, W, H, [(page_of(3), palette_of(0))])):
            with self.assertRaises(flic.FlicError) as raised:
                refused()
            self.assertIn("several names (hard links)", str(raised.exception))
        with open(path, "rb") as after:
            self.assertEqual(after.read(), before)
        # A FIFO is no file to replace; a new file gets the mode the umask gives.
        os.mkfifo(self.path("fifo"))
        with self.assertRaises(flic.FlicError):
            flic.create(self.path("fifo"), W, H, [(page_of(0), palette_of(0))])
        mask = os.umask(0o027)
        try:
            flic.create(self.path("new.flc"), W, H, [(page_of(0), palette_of(0))])
        finally:
            os.umask(mask)
        self.assertEqual(os.stat(self.path("new.flc")).st_mode & 0o777, 0o640)
        self.assertEqual(sorted(os.listdir(self.folder)), ["fifo", "k.flc", "link.flc", "new.flc", "second.flc"])

    def test_an_edit_takes_its_turn_and_a_reader_after_it_reads_what_it_wrote(self):
        """The flic tool's lock and turnstile: an edit waits for the readers
        already reading (here another program's shared lock), and a reader
        that comes while it waits waits for it and reads the new version."""
        path = self.path("t.flc")
        flic.create(path, W, H, [(page_of(0), palette_of(0))])
        holder = subprocess.Popen(["flock", "-s", path, "-c", "echo held; read line"],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.assertEqual(holder.stdout.readline(), "held\n")
        edit = threading.Thread(target=flic.append, args=(path, page_of(1), palette_of(0)))
        edit.start()
        # The edit waits at the lock, in the turnstile: its write lock on a byte far past the end.
        turnstile = re.compile(r"OFDLCK\s+ADVISORY\s+WRITE\s+\S+\s+[0-9a-f]+:[0-9a-f]+:%d\s+4611686018427387904\s"
                               % os.stat(path).st_ino)
        for _ in range(3000):
            with open("/proc/locks") as locks:
                if turnstile.search(locks.read()):
                    break
            time.sleep(0.01)
        else:
            self.fail("the edit never reached the turnstile")
        reader = subprocess.Popen([TOOL, "info", path], stdout=subprocess.PIPE, text=True)
        holder.communicate("go\n")
        edit.join()
        self.assertIn("2 pages", reader.communicate()[0])

    def test_edits_from_several_threads_follow_one_another(self):
        path = self.path("p.flc")
        flic.create(path, W, H, [(page_of(0), palette_of(0))])
        added = [page_of(seed) for seed in range(1, 17)]

        def append(pages):
            for pixels in pages:
                flic.append(path, pixels, palette_of(0))

        threads = [threading.Thread(target=append, args=(added[i::4],)) for i in range(4)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        with flic.open(path) as animation:
            self.assertEqual(sorted(page.pixels for page in animation), sorted([page_of(0)] + added))
        self.assertEqual(os.listdir(self.folder), ["p.flc"])

    def test_rgb_pages_keep_few_colours_exactly_and_reduce_many(self):
        few = b"".join(bytes(((x // 4) * 40 % 256, y * 10, 200)) for y in range(H) for x in range(W))
        many = b"".join(bytes((x * 7 % 256, y * 11 % 256, (x * y) % 256)) for y in range(H) for x in range(W))
        path = self.path("rgb.flc")
        flic.create(path, W, H, [few, many])
        with flic.open(path) as animation:
            self.assertEqual(animation.read_rgb(1), few)
            back = animation.read_rgb(2)
        error = sum(abs(a - b) for a, b in zip(back, many)) / len(many)
        self.assertLess(error, 12)


class PillowTest(Folder):
    def test_reader_gives_every_page_its_own_palette_as_ffmpeg_shows_it(self):
        # The indices are the tool's; the colours ffmpeg's, which widens a FLI
        # file's 6-bit levels to 8 bits with another rounding (at most 3 apart).
        path = os.path.join(CORPUS, "pillow", "a.fli")
        pages = tool_pages(path)
        with Image.open(path) as im:
            self.assertEqual((im.format, im.mode, im.n_frames), ("FLIC", "P", 384))
            expected = ffmpeg_frames(path, *im.size, im.n_frames)
            for number in range(0, im.n_frames, 37):
                im.seek(number)
                self.assertEqual(im.tobytes(), pages[number], f"page {number + 1}")
                shown = im.convert("RGB").tobytes()
                worst = max(abs(a - b) for a, b in zip(shown, expected[number]))
                self.assertLessEqual(worst, 3, f"page {number + 1}")

    def test_save_all_writes_pages_ffmpeg_and_the_tool_read(self):
        frames = [Image.new("RGB", (W, H), (30 * i, 200 - 20 * i, 90)) for i in range(6)]
        for i, frame in enumerate(frames):
            frame.paste((255, 255, 255), (i, i, i + 5, i + 4))
        path = self.path("saved.flc")
        frames[0].save(path, save_all=True, append_images=frames[1:], duration=70)
        self.assertEqual(ffmpeg_frames(path, W, H, 6), [f.tobytes() for f in frames])
        info = subprocess.run([TOOL, "info", path], check=True, capture_output=True, text=True).stdout
        self.assertIn(f"FLC, {W}x{H}, depth 8, 6 pages, delay 70 ms", info)
        with Image.open(path) as back:
            self.assertEqual(back.info["duration"], 70)
            back.seek(5)
            self.assertEqual(back.convert("RGB").tobytes(), frames[5].tobytes())

    def test_save_refuses_what_a_flic_file_cannot_hold(self):
        first = Image.new("P", (W, H))
        with self.assertRaises(ValueError):
            first.save(self.path("x.flc"), save_all=True, append_images=[Image.new("P", (W + 1, H))])
        with self.assertRaises(ValueError):
            first.save(self.path("y.flc"), save_all=True, append_images=[first], duration=[70, 80])


if __name__ == "__main__":
    unittest.main()
