"""Makes the real files that make_fragmented_image.py writes into its FAT32
volume: camera-sized photos, PNG pictures, ZIP archives, MP4 videos, PDFs
and MP3s, each made by the Debian tool a user's machine would have used.

The inputs are fixed (seeded ImageMagick plasma, ffmpeg test sources,
licence texts), so one corpus serves every --seed: the seed chooses where
files go, not what they hold. The corpus is made once into its folder and
reused while the recipe below is unchanged (its hash is kept in .recipe).
File names are 8.3 upper-case names, the kind in the extension, so mtools
writes no long-name slots.
"""

import concurrent.futures
import glob
import hashlib
import os
import shutil
import subprocess
import tempfile

IM = "/usr/bin/convert"  # the real ImageMagick: another convert may come first in PATH
LICENSES = "/usr/share/common-licenses"
TEXTS = ["GPL-3", "Apache-2.0", "LGPL-2.1", "GFDL-1.3", "MPL-2.0", "GPL-2", "Artistic"]
FF = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y"]
FF_FIXED = ["-fflags", "+bitexact", "-flags:v", "+bitexact", "-flags:a", "+bitexact",
            "-map_metadata", "-1"]
TOOLS = [(IM, "imagemagick"), ("exiftool", "libimage-exiftool-perl"), ("zip", "zip"),
         ("ffmpeg", "ffmpeg"), ("groff", "groff-base"), ("ps2pdf", "ghostscript")]

# Photos: (width, height, noise). Noise makes the JPEG larger, as a real
# photo's grain does: these come out between about 1 and 5 MB.
PHOTOS = [(3000, 2000, 0.5), (2600, 1800, 0.7), (4000, 3000, 0.3), (3200, 2400, 0.6),
          (2400, 1600, 0.9), (3000, 2000, 0.2), (4000, 3000, 0.6), (2048, 1536, 0.8),
          (3600, 2400, 0.4), (2600, 1950, 0.5), (3000, 2250, 0.8), (1600, 1200, 1.0),
          (3264, 2448, 0.4), (2592, 1944, 0.6)]
PNGS = [(1024, 768, "plasma"), (1600, 1200, "plasma"), (800, 600, "gradient"),
        (1280, 720, "plasma"), (640, 480, "plasma")]
# Videos: (ffmpeg source, seconds, video bitrate): a few MB each.
VIDEOS = [("testsrc2=size=640x360:rate=30", 16, "1500k"),
          ("mandelbrot=size=640x480:rate=25", 12, "2000k"),
          ("testsrc=size=800x600:rate=25", 10, "2500k"),
          ("smptehdbars=size=640x360:rate=25", 20, "800k")]
SONGS = [("sine=frequency=440", 60, "128k"), ("anoisesrc=c=pink:a=0.2:seed=3", 45, "160k"),
         ("sine=frequency=300", 90, "96k"), ("anoisesrc=c=brown:a=0.3:seed=4", 30, "192k")]


def recipe_id():
    with open(__file__, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def missing_tools():
    return ["%s (Debian package %s)" % (tool, package) for tool, package in TOOLS
            if not shutil.which(tool)]


def run(args, cwd):
    subprocess.run(args, cwd=cwd, check=True, stdout=subprocess.DEVNULL)


def photo(index, width, height, noise, out, work):
    """A JPEG with a camera's EXIF: make, model, date and a thumbnail."""
    name = os.path.join(out, "DSC%05d.JPG" % (index + 1))
    tmp = os.path.join(work, "photo%d.jpg" % index)
    thumb = os.path.join(work, "thumb%d.jpg" % index)
    run([IM, "-seed", str(100 + index), "-size", "%dx%d" % (width, height), "plasma:fractal",
         "-seed", str(200 + index), "-attenuate", str(noise), "+noise", "Gaussian",
         "-strip", "-quality", "90", "-sampling-factor", "2x1", tmp], work)
    run([IM, tmp, "-resize", "160x120", "-strip", "-quality", "75", thumb], work)
    run(["exiftool", "-q", "-overwrite_original", "-Make=Salvik", "-Model=Bench %d" % index,
         "-DateTimeOriginal=2000:01:%02d 12:00:00" % (index + 1), "-ThumbnailImage<=" + thumb,
         tmp], work)
    shutil.move(tmp, name)


def picture(index, width, height, pattern, out, work):
    source = ("plasma:fractal" if pattern == "plasma" else "gradient:navy-gold")
    run([IM, "-seed", str(300 + index), "-size", "%dx%d" % (width, height), source,
         "-depth", "8", "-strip", "-define", "png:exclude-chunks=date,time",
         os.path.join(out, "PIC%05d.PNG" % (index + 1))], work)


def video(index, source, seconds, rate, out, work):
    run(FF + ["-f", "lavfi", "-i", source,
              "-f", "lavfi", "-i", "sine=frequency=%d" % (220 + 110 * index), "-t", str(seconds),
              "-c:v", "libx264", "-preset", "veryfast", "-b:v", rate, "-pix_fmt", "yuv420p",
              "-threads", "1", "-c:a", "aac", "-b:a", "128k"] + FF_FIXED +
        [os.path.join(out, "MOV%05d.MP4" % (index + 1))], work)


def song(index, source, seconds, rate, out, work):
    run(FF + ["-f", "lavfi", "-i", source, "-t", str(seconds), "-ac", "2",
              "-c:a", "libmp3lame", "-b:a", rate, "-id3v2_version", "3",
              "-metadata", "title=Track %d" % (index + 1), "-metadata", "artist=Salvik bench"]
        + FF_FIXED + [os.path.join(out, "TRK%05d.MP3" % (index + 1))], work)


def documents(out, work):
    """PDFs from licence texts through groff and ghostscript, and one that
    holds a photo, as a scanned page does."""
    for index, names in enumerate([TEXTS[0:1], TEXTS[1:3], TEXTS[3:5]]):
        text = b"".join(open(os.path.join(LICENSES, n), "rb").read() for n in names)
        ps = subprocess.run(["groff", "-Tps", "-P-pa4"], input=text, check=True,
                            capture_output=True).stdout
        with open(os.path.join(work, "doc.ps"), "wb") as f:
            f.write(ps)
        run(["ps2pdf", "doc.ps", "doc.pdf"], work)
        shutil.move(os.path.join(work, "doc.pdf"), os.path.join(out, "DOC%05d.PDF" % (index + 1)))
    # ghostscript's viewjpeg.ps passes the JPEG's bytes through unchanged;
    # ImageMagick's policy forbids writing PDF.
    viewjpeg = glob.glob("/usr/share/ghostscript/*/lib/viewjpeg.ps")
    if viewjpeg:
        run(["gs", "-q", "-dNOSAFER", "-sDEVICE=pdfwrite", "-o", "DOC00004.PDF", viewjpeg[0],
             "-c", "(%s) viewJPEG" % os.path.join(out, "DSC00008.JPG")], out)


def archives(out, work):
    """ZIPs: deflated texts, a stored photo, and a mix of both."""
    texts = os.path.join(work, "texts")
    os.makedirs(texts)
    for n in TEXTS:
        shutil.copy(os.path.join(LICENSES, n), texts)
        os.utime(os.path.join(texts, n), (946684800, 946684800))
    run(["zip", "-q", "-X", "-9", os.path.join(out, "ARC00001.ZIP")] + TEXTS, texts)
    shutil.copy(os.path.join(out, "DSC00012.JPG"), texts)
    run(["zip", "-q", "-X", "-0", os.path.join(out, "ARC00002.ZIP"), "DSC00012.JPG"], texts)
    shutil.copy(os.path.join(out, "PIC00001.PNG"), texts)
    run(["zip", "-q", "-X", "-6", os.path.join(out, "ARC00003.ZIP"), "PIC00001.PNG",
         "GPL-3", "MPL-2.0", "DSC00012.JPG"], texts)


def make(out, jobs=None):
    """Makes the corpus in `out` unless it is there already, and answers the
    paths of its files, sorted."""
    # The tools run in a work folder of their own: a relative `out` would
    # name a folder there.
    out = os.path.abspath(out)
    stamp = os.path.join(out, ".recipe")
    if not (os.path.isfile(stamp) and open(stamp).read().strip() == recipe_id()):
        missing = missing_tools()
        if missing:
            raise SystemExit("fragment corpus: missing tools:\n  " + "\n  ".join(missing))
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        env_date = {"SOURCE_DATE_EPOCH": "946684800", "TZ": "UTC", "LC_ALL": "C"}
        os.environ.update(env_date)
        with tempfile.TemporaryDirectory() as work, \
                concurrent.futures.ThreadPoolExecutor(jobs or os.cpu_count()) as pool:
            tasks = [pool.submit(photo, i, *p, out, work) for i, p in enumerate(PHOTOS)]
            tasks += [pool.submit(picture, i, *p, out, work) for i, p in enumerate(PNGS)]
            tasks += [pool.submit(video, i, *v, out, work) for i, v in enumerate(VIDEOS)]
            tasks += [pool.submit(song, i, *s, out, work) for i, s in enumerate(SONGS)]
            for t in tasks:
                t.result()
            documents(out, work)
            archives(out, work)
        with open(stamp, "w") as f:
            f.write(recipe_id() + "\n")
    return sorted(os.path.join(out, n) for n in os.listdir(out) if not n.startswith("."))
