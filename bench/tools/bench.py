#!/usr/bin/env python3
"""The benchmark beside the tools users know: each work item runs for the
product and for its reference tools in turn, `runs` times each, and a table
gives the median wall time, the ratio product/reference of the medians, the
peak resident memory and, for the script items, the client CPU per line.

    bench.py <build folder> <server state folder> <work folder> <full|tiny> <runs> [job folder]

With a job folder (the servers of tests/support/job-servers.sh on the fixed
ports, vsftpd on 21 and on 2121, inside a network namespace of their own),
the FTP items also run the console program doing its whole job with one
click: Torvaquelim.exe is the item's file, at.txt one line; and the console
program built with the test vendor's key clicks twice on one signed release
(the second click finds the program already the release's).

Each script line ends with ";" so that the mariadb client reads it as one
statement; the product sends it as it stands, as the updater does.
scripts/bench.sh builds the drivers, starts MariaDB and vsftpd on loopback
and runs this; it checks no timing. ATUALIZADOR_BENCH_ONLY, a regular
expression, runs only the items whose titles it finds.
"""
import os
import re
import resource
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
MIB = 1024 * 1024
SUPPORT = os.path.join(HERE, "..", "..", "tests", "support")

SIZES = {
    #        DO 1 lines, INSERT lines, statement, big file, job file, far file
    "full": (100000, 2000, 64 * MIB, 1024 * MIB, 1 * MIB, 64 * MIB),
    "tiny": (2000, 40, 1 * MIB, 4 * MIB, 1 * MIB, 1 * MIB),
}
DATABASE = "bench"
USER, PASSWORD = "tester", "tester_pw"
JOB_USER, JOB_PASSWORD = "kolde418", "qe4816vr"
PROGRAM_FILES = ("atualizador", "sys.txt", "banco.txt")


def measure(command, stdin_path=None, work="."):
    """Runs a command; returns (seconds, peak RSS KiB, CPU seconds) or raises.
    GNU time reports the peak memory: a child forked from this interpreter
    would carry the interpreter's own peak into its figure. CPU comes from the
    children's usage before and after, to the microsecond (GNU time prints it
    to the hundredth of a second)."""
    report = os.path.join(work, "time.out")
    stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    done = subprocess.run(["/usr/bin/time", "-f", "%M %U %S", "-o", report] + command, stdin=stdin,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    seconds = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if stdin_path:
        stdin.close()
    if done.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (command[0], done.returncode,
                                                   done.stderr.decode(errors="replace").strip()[:300]))
    rss = open(report).read().split()[-3]
    cpu = (after.ru_utime + after.ru_stime) - (before.ru_utime + before.ru_stime)
    return seconds, int(rss), cpu


class Bench:
    def __init__(self, build, state, work, size, runs, jobs=None):
        self.build, self.state, self.work, self.runs, self.jobs = build, state, work, runs, jobs
        self.sizes = SIZES[size]
        self.db_port = int(open(os.path.join(state, "mariadb", "port")).read())
        self.ftp_port = int(open(os.path.join(state, "vsftpd", "port")).read())
        self.ftp_root = os.path.join(state, "vsftpd", "root", "public_html", "sistema")
        self.proxies = []
        self.rows = []
        self.target = os.path.join(work, "download.bin")

    # ---- helpers
    def sql(self, statements, port=None):
        subprocess.run(["mariadb", "-h", "127.0.0.1", "-P", str(port or self.db_port), "-u", "atualizador_admin",
                        "-e", statements], check=True)

    def reset_insert_table(self):
        self.sql("DROP TABLE IF EXISTS %s.ins; CREATE TABLE %s.ins (id INT PRIMARY KEY, v VARCHAR(64)) ENGINE=InnoDB"
                 % (DATABASE, DATABASE))

    def proxy(self, target, ftp=False, listen=None, one_way_ms=10):
        port_file = os.path.join(self.work, "proxy-%d.port" % len(self.proxies))
        if os.path.exists(port_file):
            os.remove(port_file)
        args = [sys.executable, os.path.join(HERE, "delay_proxy.py"), port_file, str(target), str(one_way_ms)]
        args.append("ftp" if ftp else "tcp")
        if listen:
            args.append(str(listen))
        self.proxies.append(subprocess.Popen(args))
        for _ in range(100):
            if os.path.exists(port_file):
                return int(open(port_file).read())
            time.sleep(0.05)
        raise RuntimeError("the delay proxy did not start")

    def stop(self):
        for p in self.proxies:
            p.terminate()
            p.wait()

    def product_script(self, port, script):
        return [os.path.join(self.build, "tests", "dataaccess", "script_batch_bench"), "127.0.0.1", str(port), USER,
                PASSWORD, DATABASE, script]

    def mariadb_script(self, port):
        return ["mariadb", "--force", "--max-allowed-packet=1G", "-h", "127.0.0.1", "-P", str(port), "-u", USER,
                "-p" + PASSWORD, DATABASE]

    def product_ftp(self, port, name, target):
        return [os.path.join(self.build, "tests", "ftp", "ftp_download_bench"), "127.0.0.1", str(port), "anonymous",
                "", "/public_html/sistema", name, target, "once"]

    def lftp(self, port, name, target):
        return ["lftp", "-c", "set cmd:interactive false; set net:max-retries 1; set xfer:clobber on; open -u anonymous, "
                "ftp://127.0.0.1:%d; cd /public_html/sistema; get %s -o %s" % (port, name, target)]

    # ---- the console program's whole job, on the fixed ports of the namespace
    def prepare_job(self):
        self.program = os.path.join(self.work, "program")
        os.makedirs(self.program, exist_ok=True)
        shutil.copy(os.path.join(self.build, "updater", "atualizador"), self.program)
        with open(os.path.join(self.program, "sys.txt"), "w") as f:
            f.write("localhost\r\n")
        with open(os.path.join(self.program, "banco.txt"), "w") as f:
            f.write("raduzu\r\n")
        self.job_root = os.path.join(self.jobs, "ftp", "public_html", "sistema")
        with open(os.path.join(self.job_root, "at.txt"), "w") as f:
            f.write("DO 1\r\n")

    def serve_job(self, path):
        """Offers the file at `path` as the job's Torvaquelim.exe (a link, no copy)."""
        served = os.path.join(self.job_root, "Torvaquelim.exe")
        if os.path.exists(served):
            os.remove(served)
        os.link(path, served)
        os.chmod(path, 0o644)

    def reset_program(self):
        """Leaves the program folder as the job finds it: no program file, no backup."""
        for name in os.listdir(self.program):
            if name not in PROGRAM_FILES:
                os.remove(os.path.join(self.program, name))
        self.fresh_download()

    def fresh_download(self):
        """Every tool writes a new file on a disk with nothing of the previous run's
        still to write back: the download before left a file as large as this one."""
        if os.path.exists(self.target):
            os.remove(self.target)
        os.sync()

    def console_job(self):
        """The program with one click on its input, and a check that the job fetched the whole file."""
        clicks = os.path.join(self.work, "click.txt")
        with open(clicks, "w") as f:
            f.write("click\n")
        served = os.path.getsize(os.path.join(self.job_root, "Torvaquelim.exe"))

        def check():
            fetched = os.path.join(self.program, "Torvaquelim.exe")
            size = os.path.getsize(fetched) if os.path.exists(fetched) else -1
            if size != served:
                raise RuntimeError("the console job left Torvaquelim.exe of %d bytes, not %d" % (size, served))
        return ("product", [os.path.join(self.program, "atualizador")], clicks, check)

    def job_lftp(self, port, target, tls=False):
        ssl = "set ftp:ssl-force true; set ftp:ssl-protect-data true; " if tls else ""
        return ["lftp", "-c", "set cmd:interactive false; set net:max-retries 1; set xfer:clobber on; " + ssl +
                "open -u %s,%s ftp://127.0.0.1:%d; cd /public_html/sistema; get Torvaquelim.exe -o %s"
                % (JOB_USER, JOB_PASSWORD, port, target)]

    def job_curl(self, port, target, tls=False):
        return ["curl", "-s", "-S"] + (["--ssl-reqd"] if tls else []) + [
            "-o", target, "ftp://%s:%s@127.0.0.1:%d/public_html/sistema/Torvaquelim.exe" % (JOB_USER, JOB_PASSWORD, port)]

    def curl(self, port, name, target):
        return ["curl", "-s", "-S", "-o", target, "ftp://127.0.0.1:%d/public_html/sistema/%s" % (port, name)]

    # ---- one work item: every tool, alternately, `runs` times
    def item(self, title, goal, tools, reset=None, lines=None):
        """Each tool is (name, command, stdin file), with a check of what it did (..., check), with
        a factor its time and CPU are multiplied by when it runs a slice of the work (..., check, scale),
        and with what must be done, unmeasured, after the reset and before it runs (..., scale, prepare)."""
        only = os.environ.get("ATUALIZADOR_BENCH_ONLY")
        if only and not re.search(only, title):
            return
        tools = [tool + (None, 1, None)[len(tool) - 3:] for tool in tools]
        results = {tool[0]: [] for tool in tools}
        for _ in range(self.runs):
            for name, command, stdin, check, scale, prepare in tools:
                if reset:
                    reset()
                if prepare:
                    prepare()
                seconds, rss, cpu = measure(command, stdin, self.work)
                results[name].append((seconds * scale, rss, cpu * scale))
                if check:
                    check()
        product = statistics.median(r[0] for r in results[tools[0][0]])
        for name, *_ in tools:
            runs = results[name]
            seconds = statistics.median(r[0] for r in runs)
            rss = max(r[1] for r in runs) / 1024.0
            cpu = statistics.median(r[2] for r in runs)
            per_line = "%.2f" % (cpu / lines * 1e6) if lines else ""
            ratio = "" if name == tools[0][0] else ("%.2f" if product >= seconds / 100 else "%.5f") % (product / seconds)
            self.rows.append((title if name == tools[0][0] else "", name, "%.3f" % seconds, ratio,
                              "%.1f" % rss, per_line, goal if name == tools[0][0] else ""))
            sys.stdout.write("  %-28s %-10s %8.3f s %7.1f MiB\n" % (title, name, seconds, rss))
            sys.stdout.flush()

    def run(self):
        do_lines, insert_lines, statement, big_file, job_file, far_file = self.sizes
        self.sql("DROP DATABASE IF EXISTS %s; CREATE DATABASE %s" % (DATABASE, DATABASE))

        script = os.path.join(self.work, "do1.txt")
        with open(script, "w") as f:
            f.write("DO 1;\n" * do_lines)
        self.item("%d lines DO 1, loopback" % do_lines, ">=1.5x lines/s; <=2 us CPU a line",
                  [("product", self.product_script(self.db_port, script), None),
                   ("mariadb", self.mariadb_script(self.db_port), script)], lines=do_lines)

        far_db = self.proxy(self.db_port)
        relayed_db = self.proxy(self.db_port, one_way_ms=0)
        # The same lines 20 ms away, beside the product's own loopback time
        # and its time through the same relay without the delay (what the
        # relay itself costs on this machine). The mariadb client waits a
        # round trip per line (2,000 s for 100,000): it runs a fiftieth of
        # them, its time multiplied by 50.
        do_slice = max(do_lines // 50, 1)
        slice_script = os.path.join(self.work, "do1-slice.txt")
        with open(slice_script, "w") as f:
            f.write("DO 1;\n" * do_slice)
        self.item("%d lines DO 1, 20 ms round trip" % do_lines, "<=2x the product on loopback",
                  [("product", self.product_script(far_db, script), None),
                   ("product, loopback", self.product_script(self.db_port, script), None),
                   ("product, 0 ms relay", self.product_script(relayed_db, script), None),
                   ("mariadb, %d lines x%d" % (do_slice, do_lines // do_slice), self.mariadb_script(far_db),
                    slice_script, None, do_lines / do_slice)], lines=do_lines)

        script = os.path.join(self.work, "insert.txt")
        with open(script, "w") as f:
            for i in range(insert_lines):
                f.write("INSERT INTO ins VALUES (%d, 'value %d');\n" % (i, i))
        self.item("%d INSERT, 20 ms round trip" % insert_lines, ">=20x lines/s",
                  [("product", self.product_script(far_db, script), None),
                   ("mariadb", self.mariadb_script(far_db), script)],
                  reset=self.reset_insert_table, lines=insert_lines)
        # The same, with the server no longer waiting for its disk at each
        # commit (as on a server with a fast disk): what is left is the
        # client's share and the round trips.
        self.sql("SET GLOBAL innodb_flush_log_at_trx_commit = 2")
        try:
            self.item("%d INSERT, 20 ms, commit without disk wait" % insert_lines, ">=20x lines/s",
                      [("product", self.product_script(far_db, script), None),
                       ("mariadb", self.mariadb_script(far_db), script)],
                      reset=self.reset_insert_table, lines=insert_lines)
        finally:
            self.sql("SET GLOBAL innodb_flush_log_at_trx_commit = 1")

        script = os.path.join(self.work, "big.txt")
        with open(script, "w") as f:
            f.write("INSERT INTO big VALUES ('" + "x" * statement + "');\n")
        self.item("one %d MiB statement, loopback" % (statement // MIB), "time <=1.0x; <=80 MiB",
                  [("product", self.product_script(self.db_port, script), None),
                   ("mariadb", self.mariadb_script(self.db_port), script)],
                  reset=lambda: self.sql("DROP TABLE IF EXISTS %s.big; CREATE TABLE %s.big (v LONGBLOB)"
                                         % (DATABASE, DATABASE)), lines=1)

        target = self.target
        files = {}
        for size in (big_file, job_file, far_file):
            name = "bench-%d.bin" % size
            if size not in files:
                with open(os.path.join(self.ftp_root, name), "wb") as f:
                    left = size
                    while left > 0:
                        chunk = min(left, 4 * MIB)
                        f.write(os.urandom(chunk))
                        left -= chunk
                files[size] = name
        subprocess.run(["sync"])
        name = files[big_file]
        self.item("%d MiB file over FTP, loopback" % (big_file // MIB), "time <=1.0x lftp; <=4 MiB",
                  [("product", self.product_ftp(self.ftp_port, name, target), None),
                   ("lftp", self.lftp(self.ftp_port, name, target), None),
                   ("curl", self.curl(self.ftp_port, name, target), None)], reset=self.fresh_download)
        if self.jobs:
            self.prepare_job()
            self.serve_job(os.path.join(self.ftp_root, name))
            self.item("%d MiB file, console job, loopback" % (big_file // MIB), "time <=1.0x lftp; <=4 MiB",
                      [self.console_job(),
                       ("lftp", self.job_lftp(21, target), None),
                       ("curl", self.job_curl(21, target), None)], reset=self.reset_program)
        name = files[job_file]
        self.item("%d MiB file, whole job" % (job_file // MIB), "<= lftp + 5 ms",
                  [("product", self.product_ftp(self.ftp_port, name, target), None),
                   ("lftp", self.lftp(self.ftp_port, name, target), None)], reset=self.fresh_download)
        if self.jobs:
            self.serve_job(os.path.join(self.ftp_root, name))
            self.item("%d MiB file, console whole job" % (job_file // MIB), "<= lftp + 5 ms",
                      [self.console_job(),
                       ("lftp", self.job_lftp(21, target), None)], reset=self.reset_program)
            self.signed_rows(os.path.join(self.ftp_root, files[far_file]), "loopback")
            # The script step as the click runs it, its caption rewritten by
            # time: the console job with a script of DO 1 lines, beside the
            # mariadb client running the same lines on the job's server.
            with open(os.path.join(self.job_root, "at.txt"), "w") as f:
                f.write("DO 1\r\n" * do_lines)
            job_script = os.path.join(self.work, "do1-job.txt")
            with open(job_script, "w") as f:
                f.write("DO 1;\n" * do_lines)
            self.item("%d lines DO 1, console job script, loopback" % do_lines, "<=1.05x the job before",
                      [self.console_job(),
                       ("mariadb", ["mariadb", "--no-defaults", "-h", "127.0.0.1", "-P", "3306", "-u", "root",
                                    "-p4619027kt", "raduzu"], job_script)], reset=self.reset_program, lines=do_lines)
            with open(os.path.join(self.job_root, "at.txt"), "w") as f:
                f.write("DO 1\r\n")
        far_ftp = self.proxy(self.ftp_port, ftp=True)
        name = files[far_file]
        self.item("%d MiB file, 20 ms round trip" % (far_file // MIB), "reported",
                  [("product", self.product_ftp(far_ftp, name, target), None),
                   ("lftp", self.lftp(far_ftp, name, target), None)], reset=self.fresh_download)
        if self.jobs:
            # The program's port 21 is the proxy's now; vsftpd on 2121 serves the same files.
            subprocess.run([os.path.join(HERE, "..", "..", "tests", "support", "ftp-server.sh"), "stop",
                            os.path.join(self.jobs, "ftp-server")], check=True)
            self.proxy(2121, ftp=True, listen=21)
            self.serve_job(os.path.join(self.ftp_root, name))
            self.item("%d MiB file, console job, 20 ms" % (far_file // MIB), "reported",
                      [self.console_job(),
                       ("lftp", self.job_lftp(21, target), None)], reset=self.reset_program)
            self.signed_rows(os.path.join(self.ftp_root, name), "20 ms")
            os.remove(os.path.join(self.job_root, "Torvaquelim.exe"))
            self.stop()
            self.proxies = []
            self.tls_rows(files[big_file], files[far_file])
        for name in files.values():
            os.remove(os.path.join(self.ftp_root, name))
        if os.path.exists(target):
            os.remove(target)

    # ---- a signed release clicked twice by the program built with the test vendor's key
    def signed_rows(self, path, where):
        """The second click of a release already installed, beside the first: the program on the
        disk is the release's (its size and SHA-256 in versao.txt), so only the description, its
        signature and the script are fetched."""
        unsigned = self.program
        self.program = os.path.join(self.work, "program-signed")
        os.makedirs(self.program, exist_ok=True)
        shutil.copy(os.path.join(self.build, "tests", "atualizador_signed"), os.path.join(self.program, "atualizador"))
        for name in PROGRAM_FILES[1:]:
            shutil.copy(os.path.join(unsigned, name), self.program)
        self.serve_job(path)
        release = [os.path.join(self.job_root, name) for name in ("Torvaquelim.exe", "at.txt")]
        subprocess.run([os.path.join(HERE, "..", "..", "scripts", "publish-update.sh"),
                        os.path.join(self.build, "update-keys", "vendor.key"), "1"] + release,
                       check=True, stdout=subprocess.DEVNULL)
        try:
            _, command, clicks, fetched_whole = self.console_job()
            log = os.path.join(self.program, "atualizador.log")

            def log_text():
                with open(log, encoding="utf-8") as f:
                    text = f.read()
                if text.count("versão 1 instalada") != text.count("início da atualização"):
                    raise RuntimeError("a click did not install release 1:\n" + text[-2000:])
                return text

            def first_click():
                fetched_whole()
                if log_text().count("download: Torvaquelim.exe") != 1:
                    raise RuntimeError("the first click did not download Torvaquelim.exe once")

            def second_click():
                fetched_whole()
                text = log_text()
                if text.count("download: Torvaquelim.exe") != 1 or "Torvaquelim.exe já é o da versão 1" not in text:
                    raise RuntimeError("the second click downloaded Torvaquelim.exe again")

            def click_once():
                with open(clicks, "rb") as stdin:
                    subprocess.run(command, stdin=stdin, stdout=subprocess.DEVNULL, check=True)
                first_click()
            self.item("%d MiB program, console job, signed release, %s: second click"
                      % (os.path.getsize(path) // MIB, where), "no program download; reported",
                      [("product, 2nd click", command, clicks, second_click, 1, click_once),
                       ("product, 1st click", command, clicks, first_click)], reset=self.reset_program)
        finally:
            for name in ("versao.txt", "versao.txt.sig"):
                os.remove(os.path.join(self.job_root, name))
            self.program = unsigned

    # ---- the console job over TLS (vsftpd requiring it, with session reuse)
    def start_vsftpd(self, folder, address, port, first_passive, tls=True):
        env = dict(os.environ)
        if tls:
            env["ATUALIZADOR_FTP_TLS_CERT"] = os.path.join(self.jobs, "certs", "server")
        subprocess.run([os.path.join(SUPPORT, "ftp-server.sh"), "start", "vsftpd", os.path.join(self.jobs, folder),
                        address, str(port), os.path.join(self.jobs, "ftp"), str(first_passive)], check=True, env=env)

    def stop_ftp_server(self, folder):
        subprocess.run([os.path.join(SUPPORT, "ftp-server.sh"), "stop", os.path.join(self.jobs, folder)], check=True)

    def tls_rows(self, big_name, far_name):
        target = self.target
        certs = os.path.join(self.jobs, "certs")
        subprocess.run([os.path.join(SUPPORT, "test-certificates.sh"), "make", certs], check=True)
        subprocess.run([os.path.join(SUPPORT, "test-certificates.sh"), "trust", certs], check=True)
        try:
            self.start_vsftpd("ftp-tls", "127.0.0.1", 21, 40200)
            self.serve_job(os.path.join(self.ftp_root, big_name))
            self.item("%d MiB file, console job, TLS, loopback" % (os.path.getsize(os.path.join(self.ftp_root, big_name))
                                                                  // MIB), "time <=1.0x curl; RSS below both",
                      [self.console_job(),
                       ("curl --ssl-reqd", self.job_curl(21, target, tls=True), None),
                       ("lftp", self.job_lftp(21, target, tls=True), None)], reset=self.reset_program)
            self.stop_ftp_server("ftp-tls")
            # 20 ms away, control and data: vsftpd on 127.0.0.2, a delay proxy
            # on 127.0.0.1 for its control port (the program's 21) and for each
            # passive port (the program connects to the control's address).
            self.serve_job(os.path.join(self.ftp_root, far_name))
            for tls in (True, False):
                self.start_vsftpd("ftp-far-tls", "127.0.0.2", 2121, 40300, tls=tls)
                self.proxy("127.0.0.2:2121", listen=21)
                for port in range(40300, 40316):
                    self.proxy("127.0.0.2:%d" % port, listen=port)
                self.item("%d MiB file, console job, 20 ms, %s" % (os.path.getsize(os.path.join(self.ftp_root, far_name))
                                                                   // MIB, "TLS" if tls else "clear"), "reported",
                          [self.console_job()], reset=self.reset_program)
                self.stop()
                self.proxies = []
                self.stop_ftp_server("ftp-far-tls")
        finally:
            subprocess.run([os.path.join(SUPPORT, "test-certificates.sh"), "untrust", certs])
            served = os.path.join(self.job_root, "Torvaquelim.exe")
            if os.path.exists(served):
                os.remove(served)

    def table(self):
        head = ("work", "tool", "median s", "product/ref time", "peak RSS MiB", "CPU us/line", "goal")
        widths = [max(len(str(r[i])) for r in self.rows + [head]) for i in range(len(head))]
        line = lambda r: "| " + " | ".join(str(c).ljust(w) for c, w in zip(r, widths)) + " |"
        print(line(head))
        print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
        for r in self.rows:
            print(line(r))


def main():
    if len(sys.argv) not in (6, 7):
        sys.exit(__doc__)
    bench = Bench(sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5]),
                  sys.argv[6] if len(sys.argv) == 7 else None)
    try:
        bench.run()
    finally:
        bench.stop()
    print("\n%d run(s) each, alternating; medians. Machine load: %s" % (bench.runs, os.getloadavg()))
    bench.table()


if __name__ == "__main__":
    main()
