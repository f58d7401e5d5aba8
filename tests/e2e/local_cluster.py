"""A one-node Slurm cluster and an sshd on this machine, for the tests and
the benchmark that run the batch recipes on a real scheduler.

Every daemon runs in the foreground as a child of the caller, with its
files in a folder of the caller's and on ports nobody holds, so that two
checkouts can run at once; each is told to end when its parent does, and
stop() ends it in any case. Needs root, as slurmd does to start jobs.
"""

import ctypes
import os
import pwd
import re
import signal
import socket
import subprocess
import time

PR_SET_PDEATHSIG = 1


class Failure(Exception):
    pass


def wait_until(ready, seconds, what):
    deadline = time.monotonic() + seconds
    while True:
        value = ready()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"{what}: not after {seconds} s")
        time.sleep(0.1)


def free_ports(count):
    """Ports that no one listens on now, all different."""
    held = []
    try:
        for _ in range(count):
            s = socket.socket()
            s.bind(("127.0.0.1", 0))
            held.append(s)
        return [s.getsockname()[1] for s in held]
    finally:
        for s in held:
            s.close()


def _end_with_parent():
    ctypes.CDLL(None).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def files_below(folder):
    """{path below FOLDER: contents} of every file below it; bytes paths
    for a bytes FOLDER, as names need not be text."""
    found = {}
    for root, _, names in os.walk(folder):
        for n in names:
            path = os.path.join(root, n)
            with open(path, "rb") as f:
                found[os.path.relpath(path, folder)] = f.read()
    return found


def tail(path, lines=15):
    try:
        with open(path, "rb") as f:
            text = f.read().decode(errors="replace").splitlines()
    except OSError:
        return ""
    return "\n".join(f"    {line}" for line in text[-lines:])


class Daemon:
    def __init__(self, name, argv, log, env=None):
        self.name, self.log = name, log
        with open(log, "ab") as out:
            self.process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out, stderr=out,
                                            env=env, preexec_fn=_end_with_parent, start_new_session=True)

    def check_alive(self):
        if self.process.poll() is not None:
            raise Failure(f"{self.name} ended with status {self.process.returncode}:\n{tail(self.log)}")
        return True

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class Services:
    """The daemons started so far, stopped in the reverse order."""

    def __init__(self):
        self.daemons = []

    def start(self, *args, **kwargs):
        d = Daemon(*args, **kwargs)
        self.daemons.append(d)
        return d

    def stop(self):
        while self.daemons:
            self.daemons.pop().stop()


def run(argv, env, seconds=60, check=True, **kwargs):
    r = subprocess.run(argv, env=env, capture_output=True, timeout=seconds, **kwargs)
    if check and r.returncode != 0:
        said = (r.stderr or r.stdout).decode(errors="replace").strip()
        raise Failure(f"{' '.join(argv)}: status {r.returncode}: {said}")
    return r


def clean_environment():
    """This process's environment without what would point the Slurm
    commands at another cluster or job."""
    return {k: v for k, v in os.environ.items() if not k.startswith(("SLURM_", "SBATCH_", "SRUN_", "SQUEUE_"))}


def short_host_name():
    return socket.gethostname().split(".")[0]


class Slurm:
    """munged, slurmctld and slurmd for a cluster of one node, this machine,
    with CPUS CPUs whatever its cores (the jobs here need no more than
    their share of the node's CPUs to be honest: the scheduling is what is
    tested or timed)."""

    def __init__(self, services, folder, cpus):
        self.folder = os.path.join(folder, "slurm")
        os.makedirs(self.folder)
        # munged wants every folder above its socket open to all to search.
        os.chmod(self.folder, 0o711)
        for sub in ("state", "spool", "munge"):
            os.makedirs(os.path.join(self.folder, sub), mode=0o700)
        os.chmod(os.path.join(self.folder, "munge"), 0o711)
        self.socket = os.path.join(self.folder, "munge", "socket")
        self.conf = os.path.join(self.folder, "slurm.conf")
        self.env = dict(clean_environment(), SLURM_CONF=self.conf)
        self.services = services
        self.cpus = cpus

    def path(self, name):
        return os.path.join(self.folder, name)

    def start(self):
        key = self.path("munge.key")
        with open(key, "wb") as f:
            os.fchmod(f.fileno(), 0o600)
            f.write(os.urandom(1024))
        munged = self.services.start("munged", [
            "munged", "--foreground", f"--socket={self.socket}", f"--key-file={key}",
            f"--pid-file={self.path('munged.pid')}", f"--seed-file={self.path('munged.seed')}",
            f"--log-file={self.path('munged.log')}"], self.path("munged.out"))
        wait_until(lambda: munged.check_alive() and os.path.exists(self.socket), 20, "munged's socket")
        self.write_conf(*free_ports(2))
        ctld = self.services.start("slurmctld", ["slurmctld", "-D"], self.path("slurmctld.out"), self.env)
        wait_until(lambda: ctld.check_alive() and b"is UP" in run(["scontrol", "ping"], self.env, check=False).stdout,
                   30, "slurmctld answering")
        slurmd = self.services.start("slurmd", ["slurmd", "-D"], self.path("slurmd.out"), self.env)
        wait_until(lambda: slurmd.check_alive() and self.node_state() == "idle", 30, "the node idle")

    def write_conf(self, ctld_port, slurmd_port):
        host = short_host_name()
        plugstack = self.path("plugstack.conf")
        open(plugstack, "w").close()
        p = self.path
        lines = [
            "ClusterName=tgatest",
            f"SlurmctldHost={host}(127.0.0.1)",
            f"SlurmctldPort={ctld_port}",
            f"SlurmdPort={slurmd_port}",
            "SlurmUser=root",
            "SlurmdUser=root",
            "AuthType=auth/munge",
            "CredType=cred/munge",
            f"AuthInfo=socket={self.socket}",
            f"StateSaveLocation={p('state')}",
            f"SlurmdSpoolDir={p('spool')}",
            f"SlurmctldPidFile={p('slurmctld.pid')}",
            f"SlurmdPidFile={p('slurmd.pid')}",
            f"SlurmctldLogFile={p('slurmctld.log')}",
            f"SlurmdLogFile={p('slurmd.log')}",
            f"PlugStackConfig={plugstack}",
            "MailProg=/bin/true",
            # No cgroups in a container: processes tracked by their parents,
            # and no binding to cores.
            "ProctrackType=proctrack/linuxproc",
            "TaskPlugin=task/none",
            "SelectType=select/cons_tres",
            "SelectTypeParameters=CR_CPU",
            "JobAcctGatherType=jobacct_gather/none",
            "AccountingStorageType=accounting_storage/none",
            "MpiDefault=none",
            "SwitchType=switch/none",
            "ReturnToService=2",
            # The node has the CPUs given here, not the machine's cores.
            "SlurmdParameters=config_overrides",
            # Tasks start as soon as others end, not in a later pass.
            "SchedulerParameters=batch_sched_delay=0",
            "KillWait=5",
            f"NodeName={host} NodeAddr=127.0.0.1 CPUs={self.cpus} State=UNKNOWN",
            f"PartitionName=test Nodes={host} Default=YES MaxTime=INFINITE State=UP",
        ]
        with open(self.conf, "w") as f:
            f.write("\n".join(lines) + "\n")

    def node_state(self):
        r = run(["sinfo", "-h", "-N", "-o", "%T"], self.env, check=False)
        return r.stdout.decode().strip()

    def task_fields(self, job):
        """{task index: {field: value}} of an array job as scontrol shows
        it, for every task the controller still knows."""
        r = run(["scontrol", "-o", "show", "job", str(job)], self.env)
        tasks = {}
        for line in r.stdout.decode(errors="replace").splitlines():
            fields = dict(f.split("=", 1) for f in line.split() if "=" in f)
            index = fields.get("ArrayTaskId", "")
            if index.isdigit():
                tasks[int(index)] = fields
        return tasks

    def job_tasks(self, job):
        """{task index: (state, exit code)} of an array job."""
        return {t: (f.get("JobState"), f.get("ExitCode")) for t, f in self.task_fields(job).items()}

    def job_done(self, job):
        r = run(["squeue", "-h", "-j", str(job), "-o", "%i"], self.env, check=False)
        return r.returncode == 0 and not r.stdout.strip()

    def wait_job(self, job, seconds):
        wait_until(lambda: self.job_done(job), seconds, f"job {job} ended")

    def stop(self):
        """Jobs cancelled first, so that no task outlives its daemons."""
        if os.path.exists(self.conf):
            run(["scancel", "--user", str(os.getuid())], self.env, check=False, seconds=20)
            try:
                wait_until(lambda: not run(["squeue", "-h"], self.env, check=False, seconds=10).stdout.strip(),
                           20, "the jobs cancelled")
            except (Failure, subprocess.TimeoutExpired):
                pass

    def logs(self):
        return "\n".join(f"  {name}:\n{tail(self.path(name))}" for name in ("slurmctld.log", "slurmd.log"))


SUBMITTED = re.compile(rb"Submitted batch job (\d+)")


def submitted_job(stdout):
    m = SUBMITTED.search(stdout)
    if not m:
        raise Failure(f"sbatch gave no job number: {stdout!r}")
    return int(m.group(1))


class Sshd:
    """An sshd on a private port of several loopback addresses, each a
    worker of its own name, with a key made for it. ENVIRONMENTS maps each
    worker name to the variables its sessions get, as a worker's own setup
    would give them."""

    def __init__(self, services, folder, environments):
        self.folder = os.path.join(folder, "ssh")
        os.makedirs(self.folder, mode=0o700)
        self.services = services
        self.workers = list(environments)
        self.environments = environments

    def path(self, name):
        return os.path.join(self.folder, name)

    def start(self):
        for key in ("host_key", "client_key"):
            run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "tgatest", "-f", self.path(key)], None)
        with open(self.path("client_key.pub")) as src, open(self.path("authorized_keys"), "w") as dst:
            dst.write(src.read())
        # sshd will not start without the folder it drops privileges into;
        # a machine that never ran sshd has none.
        os.makedirs("/run/sshd", mode=0o755, exist_ok=True)
        port = free_ports(1)[0]
        addresses = [f"127.0.0.{i + 1}" for i in range(len(self.workers))]

        def set_env(variables):
            return "SetEnv " + " ".join(f'"{k}={v}"' for k, v in variables.items())

        config = [f"ListenAddress {a}:{port}" for a in addresses] + [
            f"HostKey {self.path('host_key')}",
            f"PidFile {self.path('sshd.pid')}",
            f"AuthorizedKeysFile {self.path('authorized_keys')}",
            # The key files live under /tmp, which all may write to.
            "StrictModes no",
            "PasswordAuthentication no",
            "KbdInteractiveAuthentication no",
            "UsePAM no",
            "PermitRootLogin prohibit-password",
        ]
        for worker, address in zip(self.workers, addresses):
            config += [f"Match LocalAddress {address}", "  " + set_env(self.environments[worker])]
        with open(self.path("sshd_config"), "w") as f:
            f.write("\n".join(config) + "\n")
        with open(self.path("host_key.pub")) as f:
            host_key = " ".join(f.read().split()[:2])
        with open(self.path("known_hosts"), "w") as f:
            f.write(",".join(f"[{a}]:{port}" for a in addresses) + f" {host_key}\n")
        client = []
        for worker, address in zip(self.workers, addresses):
            client += [f"Host {worker}", f"  HostName {address}"]
        client += ["Host *", f"  Port {port}", f"  User {pwd.getpwuid(os.getuid()).pw_name}",
                   f"  IdentityFile {self.path('client_key')}", "  IdentitiesOnly yes",
                   f"  UserKnownHostsFile {self.path('known_hosts')}", "  StrictHostKeyChecking yes",
                   "  BatchMode yes", "  ConnectTimeout 10"]
        with open(self.path("ssh_config"), "w") as f:
            f.write("\n".join(client) + "\n")
        sshd = self.services.start("sshd", ["/usr/sbin/sshd", "-D", "-e", "-f", self.path("sshd_config")],
                                   self.path("sshd.log"))
        for worker in self.workers:
            wait_until(lambda: sshd.check_alive() and
                       run(self.ssh_command() + [worker, "true"], None, check=False, seconds=20).returncode == 0,
                       20, f"ssh to {worker}")

    def ssh_command(self):
        return ["ssh", "-F", self.path("ssh_config")]
