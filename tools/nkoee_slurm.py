"""How the workflow follows its SLURM jobs: a job that SLURM requeues is followed until it
really ends.

Snakemake 7's SLURM executor asks sacct for a job's state and takes the job for
finished when sacct says COMPLETED, or when neither sacct nor scontrol answers
(state UNKNOWN). A job that is requeued (preemption, a node failure, `scontrol
requeue`) keeps its job id: while the controller holds it as PENDING again, the
accounting database can still show an earlier instance of it, and a daemon that
restarts meanwhile makes both commands fail for a moment. Either way snakemake
would note the job as finished while it is queued to run again.

Here the controller, which decides what happens to a job, is asked first; sacct
only for a job that the controller no longer holds (it forgets ended jobs after
MinJobAge), and a job that neither can tell about is still running. Whether a run
that ended is complete is then decided by its own record (tools/nkoee_run.py).
"""
import re
import subprocess

# Controller states of a job that has ended for good; every other state (PENDING,
# RUNNING, REQUEUED, REQUEUE_HOLD, REQUEUE_FED, RESIZING, SUSPENDED, ...) means it
# may still run.
ENDED = ("COMPLETED", "BOOT_FAIL", "CANCELLED", "DEADLINE", "FAILED", "NODE_FAIL",
         "OUT_OF_MEMORY", "PREEMPTED", "TIMEOUT")
STILL_RUNNING = "RUNNING"


def controller_state(jobid):
    """The job's state as slurmctld holds it, or None when it holds no such job or
    does not answer."""
    try:
        output = subprocess.run(["scontrol", "--oneliner", "show", "job", str(jobid)],
                                capture_output=True, text=True, timeout=60).stdout
    except (OSError, subprocess.TimeoutExpired):
        return None
    match = re.search(r"\bJobState=(\S+)", output)
    return match[1] if match else None


def accounting_state(jobid):
    """The state of the job's latest instance in the accounting database, or None."""
    try:
        output = subprocess.run(["sacct", "--parsable2", "--noheader", "--jobs", str(jobid),
                                 "--format=JobIDRaw,State"],
                                capture_output=True, text=True, timeout=60).stdout
    except (OSError, subprocess.TimeoutExpired):
        return None
    for line in output.splitlines():
        fields = line.split("|")
        if len(fields) == 2 and fields[0] == str(jobid):
            # "CANCELLED by 0" is a CANCELLED.
            return fields[1].split()[0] if fields[1] else None
    return None


def job_state(jobid):
    """The job's state for snakemake: an ended state, or RUNNING while it may still run."""
    state = controller_state(jobid)
    if state is None:
        state = accounting_state(jobid)
    if state is None or state not in ENDED:
        return STILL_RUNNING
    return state


def follow_requeued_jobs():
    """Makes snakemake's SLURM executor ask job_state about its jobs."""
    try:
        from snakemake.executors.slurm.slurm_submit import SlurmExecutor
    except ImportError:
        return

    async def job_status(self, jobid):
        async with self.status_rate_limiter:
            return job_state(jobid)

    SlurmExecutor.job_status = job_status
