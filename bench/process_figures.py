"""What the figures scripts read of a running process in /proc."""
import os


def cpu_seconds(pid):
    """Time on a CPU of all the process's threads, to the nanosecond (schedstat)."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/schedstat") as f:
            total += int(f.read().split()[0])
    return total / 1e9
