"""The figure lines every benchmark ends with, read by scripts:
figure: <name> = <median> (<min>–<max>, <n> runs, load <1-minute load average>)"""

import os
import statistics


def figure(name, values, decimals=2):
    load = os.getloadavg()[0]
    if not values:
        print(f"figure: {name} = none (0 runs, load {load:.1f})", flush=True)
        return
    print(f"figure: {name} = {statistics.median(values):.{decimals}f} ({min(values):.{decimals}f}\u2013"
          f"{max(values):.{decimals}f}, {len(values)} runs, load {load:.1f})", flush=True)
