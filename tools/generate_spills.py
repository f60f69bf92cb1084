#!/usr/bin/python3
"""Write a JSON Lines stream of simulated spills, one spill document per line.

Each physics spill holds reconstructed events of one beam particle (a muon or a pion of
0.14 to 0.24 GeV/c) crossing TOF0, TOF1, the upstream tracker TKU, the downstream tracker TKD
and TOF2 in that order along z. Both trackers sit in one uniform solenoid field (4 T by
default) between the solenoid's ends, with straight flight outside; entering and leaving the
field gives the particle the azimuthal kick of the field's fringe, so tracks circle in the
trackers as they do in a real solenoid. Some events miss detectors (no TOF, no tracker, lost
after TKU, nothing at all); some spills can be of another DAQ type.

Frames and units: lengths in mm, momenta in GeV/c (the unit of the exported Px, Py, Pz). TOF points, clusters, space points, track
points and straight tracks are in the global frame (z along the beam); helical tracks are in
the tracker's own frame, whose z runs from station 1 (z = 0) towards station 5:
    phase = (dsdz * z + line_sz_c) / R,  x = circle_x0 + R cos(phase),  y = circle_y0 + R sin(phase)
A cluster's alpha is its tracker-frame position across the fibres of its plane:
    alpha = x cos(theta) + y sin(theta), theta = 0, 120, 240 degrees for planes 0, 1, 2.

The output depends only on the options: every spill has its own random stream, seeded from
the seed, the run number and the spill number.

The shipped sample data/sample_spills.jsonl is made by (from the checkout's top):
    /usr/bin/python3 tools/generate_spills.py --seed 1 --run-number 4021 --first-spill 1 \
        --spills 5 --events-per-spill 5-8 --other-type-every 5 -o data/sample_spills.jsonl
"""

import argparse
import json
import math
import os
import random
import sys

# The install step replaces this line with the installed version (see cmake/TavoInstall.cmake).
INSTALLED = None


def program_name():
    """The generator as it was started (tavo-generate-spills installed and in the build)."""
    return os.path.basename(sys.argv[0]) or "tavo-generate-spills"


def version():
    if INSTALLED:
        return INSTALLED["version"]
    repo = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
    try:
        with open(os.path.join(repo, "VERSION"), encoding="utf-8") as f:
            return f.read().strip()
    except OSError:
        return "unknown"

# ---------------------------------------------------------------------------------------
# Detector placement, as in data/geometry/ (global frame, mm).
TOF_Z = (0.0, 8000.0, 21200.0)               # TOF0, TOF1, TOF2 centres
TOF_HALF_SIZE = (200.0, 210.0, 300.0)        # half width (= half height) of each station
TOF_SLAB_PITCH = (40.0, 60.0, 60.0)          # slab width: space points sit on slab crossings

# Tracker frame to global frame: global = ROTATION . local + ORIGIN, ORIGIN being station 1's
# reference plane. TKU is turned by 180 degrees about y, so its station 1 faces downstream.
TRACKERS = (
    {"origin": (0.0, 0.0, 15109.0), "rotation": ((-1.0, 0.0, 0.0), (0.0, 1.0, 0.0), (0.0, 0.0, -1.0))},
    {"origin": (0.0, 0.0, 18804.0), "rotation": ((1.0, 0.0, 0.0), (0.0, 1.0, 0.0), (0.0, 0.0, 1.0))},
)
TRACKER_LENGTH = 1201.0                      # tracker-frame z of the tracker ends: 0 to this
TRACKER_ACTIVE_RADIUS = 150.0                # fibre planes cover this radius
STATION_Z = (0.0, 200.0, 450.0, 750.0, 1100.0)   # tracker-frame z of stations 1 to 5
PLANE_PITCH = 0.65                           # tracker-frame z from one fibre plane to the next
PLANE_ANGLE_DEG = (0.0, 120.0, 240.0)        # fibre plane orientation, planes 0 to 2

SOLENOID_Z = (13908.0, 20005.0)              # field region: from TKU's upstream end to TKD's downstream end
# ---------------------------------------------------------------------------------------

C_LIGHT = 0.299792458e-3                     # GeV/c per (T mm) for a unit charge
MOMENTUM_RANGE = (0.140, 0.240)              # GeV/c
SPECIES = ("mu+", "pi+")
BEAM_SIGMA_POS = 25.0                        # mm at TOF0
BEAM_SIGMA_ANGLE = 0.003                     # rad

# Which detectors an event records; weights of the event kinds.
EVENT_KINDS = (
    ("full", 0.62),
    ("no_tof", 0.08),
    ("no_tracker", 0.08),
    ("tku_only", 0.14),
    ("empty", 0.08),
)


def transpose_apply(m, v):
    return tuple(m[0][i] * v[0] + m[1][i] * v[1] + m[2][i] * v[2] for i in range(3))


def to_tracker_frame(tracker, g):
    o = tracker["origin"]
    return transpose_apply(tracker["rotation"], (g[0] - o[0], g[1] - o[1], g[2] - o[2]))


def station_plane_global_z(tracker, local_z):
    """Global z of a tracker-frame z plane (the tracker axis is along the global z axis)."""
    return tracker["origin"][2] + tracker["rotation"][2][2] * local_z


class NotViable(Exception):
    """The particle would not get through the solenoid."""


class Trajectory:
    """One particle through the beam line: straight up to the solenoid, a helix inside it,
    straight after it. Position and momentum come from position_at(z) / momentum_at(z)."""

    def __init__(self, start, slope, p, charge, field):
        x0, y0 = start
        ax, ay = slope
        pz = p / math.sqrt(1.0 + ax * ax + ay * ay)
        self.charge = charge
        self.field = field
        self.p = p
        self.up_pos = (x0, y0, TOF_Z[0])
        self.up_mom = (ax * pz, ay * pz, pz)

        # Entry into the field: the fringe gives the kick (q B / 2) (y, -x); |p| is kept.
        z_in = SOLENOID_Z[0]
        ex, ey, _ = self._line(self.up_pos, self.up_mom, z_in)
        k = charge * C_LIGHT * field / 2.0
        px = self.up_mom[0] + k * ey
        py = self.up_mom[1] - k * ex
        pz2 = p * p - px * px - py * py
        if pz2 < (0.1 * p) ** 2:
            raise NotViable()  # turned back by the fringe field
        pz = math.sqrt(pz2)
        self.z_in = z_in
        self.pz = pz
        pt = math.hypot(px, py)
        self.R = pt / (abs(charge) * C_LIGHT * field)
        # A positive particle in a field along +z turns clockwise seen from +z.
        self.kappa = -charge * C_LIGHT * field / pz          # d(phase)/dz, rad/mm
        # (px, py) = pz R kappa (-sin phase, cos phase)
        s = pz * self.R * self.kappa
        self.phase_in = math.atan2(-px / s, py / s)
        self.xc = ex - self.R * math.cos(self.phase_in)
        self.yc = ey - self.R * math.sin(self.phase_in)

        z_out = SOLENOID_Z[1]
        ox, oy, _ = self._helix_pos(z_out)
        opx, opy, _ = self._helix_mom(z_out)
        px = opx - k * oy
        py = opy + k * ox
        self.down_pos = (ox, oy, z_out)
        self.down_mom = (px, py, math.sqrt(p * p - px * px - py * py))

    @staticmethod
    def _line(pos, mom, z):
        dz = z - pos[2]
        return (pos[0] + mom[0] / mom[2] * dz, pos[1] + mom[1] / mom[2] * dz, z)

    def _helix_pos(self, z):
        ph = self.phase_in + self.kappa * (z - self.z_in)
        return (self.xc + self.R * math.cos(ph), self.yc + self.R * math.sin(ph), z)

    def _helix_mom(self, z):
        ph = self.phase_in + self.kappa * (z - self.z_in)
        s = self.pz * self.R * self.kappa
        return (-s * math.sin(ph), s * math.cos(ph), self.pz)

    def position_at(self, z):
        if z < SOLENOID_Z[0]:
            return self._line(self.up_pos, self.up_mom, z)
        if z > SOLENOID_Z[1]:
            return self._line(self.down_pos, self.down_mom, z)
        return self._helix_pos(z)

    def momentum_at(self, z):
        if z < SOLENOID_Z[0]:
            return self.up_mom
        if z > SOLENOID_Z[1]:
            return self.down_mom
        return self._helix_mom(z)


def r4(x):
    return round(x, 4)


def r8(x):
    return round(x, 8)


def vec(v):
    return {"x": r4(v[0]), "y": r4(v[1]), "z": r4(v[2])}


def momentum_vec(v):
    # 1e-7 GeV/c keeps the track radius good to a micrometre.
    return {"x": round(v[0], 7), "y": round(v[1], 7), "z": round(v[2], 7)}


def tof_station(traj, n):
    z = TOF_Z[n]
    x, y, _ = traj.position_at(z)
    half = TOF_HALF_SIZE[n]
    if abs(x) > half or abs(y) > half:
        return []
    pitch = TOF_SLAB_PITCH[n]
    return [{
        "global_pos_x": r4((math.floor(x / pitch) + 0.5) * pitch),
        "global_pos_y": r4((math.floor(y / pitch) + 0.5) * pitch),
        "global_pos_z": z,
    }]


def fit_line(zs, us):
    n = len(zs)
    mz = sum(zs) / n
    mu = sum(us) / n
    szz = sum((z - mz) ** 2 for z in zs)
    slope = sum((z - mz) * (u - mu) for z, u in zip(zs, us)) / szz
    return mu - slope * mz, slope


def tracker_records(traj, t):
    """Clusters, space points, straight and helical tracks and the track of tracker t."""
    tracker = TRACKERS[t]
    clusters, space_points, points, hit_local = [], [], [], []
    for s, local_z in enumerate(STATION_Z, start=1):
        z = station_plane_global_z(tracker, local_z)
        pos = traj.position_at(z)
        local = to_tracker_frame(tracker, pos)
        if math.hypot(local[0], local[1]) > TRACKER_ACTIVE_RADIUS:
            continue
        for plane, angle in enumerate(PLANE_ANGLE_DEG):
            pz = station_plane_global_z(tracker, local_z + plane * PLANE_PITCH)
            ppos = traj.position_at(pz)
            pl = to_tracker_frame(tracker, ppos)
            th = math.radians(angle)
            clusters.append({"tracker": t, "station": s, "plane": plane,
                             "alpha": r4(pl[0] * math.cos(th) + pl[1] * math.sin(th)),
                             "position": vec(ppos)})
        space_points.append({"tracker": t, "station": s, "position": vec(pos)})
        points.append({"tracker": t, "station": s, "plane": 0, "position": vec(pos),
                       "momentum": momentum_vec(traj.momentum_at(z))})
        hit_local.append(local)

    records = {"clusters": clusters, "space_points": space_points,
               "straight_pr_tracks": [], "helical_pr_tracks": [], "tracks": []}
    if len(points) < 3:  # too few stations for pattern recognition
        return records

    zs = [sp["position"]["z"] for sp in space_points]
    x0, mx = fit_line(zs, [sp["position"]["x"] for sp in space_points])
    y0, my = fit_line(zs, [sp["position"]["y"] for sp in space_points])
    records["straight_pr_tracks"].append(
        {"tracker": t, "x0": r4(x0), "mx": r8(mx), "y0": r4(y0), "my": r8(my)})

    # The helix in the tracker frame. Its axis stays along z, its radius and d(phase)/dz
    # do not change with the frame; the phase is taken at the first station hit.
    o = tracker["origin"]
    centre = to_tracker_frame(tracker, (traj.xc, traj.yc, o[2]))
    ref = hit_local[0]
    dsdz = traj.R * traj.kappa
    phase_ref = math.atan2(ref[1] - centre[1], ref[0] - centre[0])
    records["helical_pr_tracks"].append({
        "tracker": t, "R": r4(traj.R), "dsdz": r8(dsdz),
        "line_sz_c": r4(traj.R * phase_ref - dsdz * ref[2]),
        "circle_x0": r4(centre[0]), "circle_y0": r4(centre[1]),
        "reference_position": vec(ref)})
    records["tracks"].append({"tracker": t, "track_points": points})
    return records


def make_event(rng, number, field):
    kind = rng.choices([k for k, _ in EVENT_KINDS], weights=[w for _, w in EVENT_KINDS])[0]
    species = rng.choice(SPECIES)
    leave_out_as_null = rng.random() < 0.5  # a missing record is written as null or left out
    traj = None
    for _ in range(100):  # particles the field turns back never reach a detector downstream
        p = rng.uniform(*MOMENTUM_RANGE)
        start = (rng.gauss(0.0, BEAM_SIGMA_POS), rng.gauss(0.0, BEAM_SIGMA_POS))
        slope = (rng.gauss(0.0, BEAM_SIGMA_ANGLE), rng.gauss(0.0, BEAM_SIGMA_ANGLE))
        try:
            traj = Trajectory(start, slope, p, +1, field)
            break
        except NotViable:
            pass

    event = {"part_event_number": number, "particle": species}
    if kind == "empty" or traj is None:
        return event

    if kind != "no_tof":
        stations = {"tof0": tof_station(traj, 0), "tof1": tof_station(traj, 1)}
        if kind != "tku_only":
            stations["tof2"] = tof_station(traj, 2)
        event["tof_event"] = {"tof_space_points": stations}
    elif leave_out_as_null:
        event["tof_event"] = None

    if kind != "no_tracker":
        scifi = tracker_records(traj, 0)
        if kind != "tku_only":
            tkd = tracker_records(traj, 1)
            for key in scifi:
                scifi[key].extend(tkd[key])
        event["sci_fi_event"] = scifi
    elif leave_out_as_null:
        event["sci_fi_event"] = None
    return event


def make_spill(seed, run, spill_number, index, args):
    rng = random.Random("%d/%d/%d" % (seed, run, spill_number))
    other = args.other_type_every > 0 and index % args.other_type_every == 0
    spill = {"run_number": run, "spill_number": spill_number,
             "daq_event_type": args.other_type if other else "physics_event"}
    if other:
        spill["recon_events"] = []
        return spill
    lo, hi = args.events_per_spill
    count = rng.randint(lo, hi)
    spill["recon_events"] = [make_event(rng, i, args.field) for i in range(count)]
    return spill


def event_count(text):
    try:
        parts = [int(s) for s in text.split("-")] if "-" in text else [int(text)] * 2
    except ValueError:
        raise argparse.ArgumentTypeError("expected N or MIN-MAX, got %r" % text)
    if len(parts) != 2 or parts[0] < 0 or parts[0] > parts[1]:
        raise argparse.ArgumentTypeError("expected N or MIN-MAX with 0 <= MIN <= MAX, got %r" % text)
    return tuple(parts)


def non_negative(text):
    try:
        n = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError("expected an integer, got %r" % text)
    if n < 0:
        raise argparse.ArgumentTypeError("expected a non-negative integer, got %r" % text)
    return n


def int32(text):
    try:
        n = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError("expected an integer, got %r" % text)
    if not -2 ** 31 <= n < 2 ** 31:
        raise argparse.ArgumentTypeError("expected a 32-bit integer, got %r" % text)
    return n


def parse_args(argv):
    p = argparse.ArgumentParser(
        prog=program_name(),
        description="Write simulated spills as JSON Lines, one spill document per line.")
    p.add_argument("--seed", type=int, default=0, help="random seed (default 0)")
    p.add_argument("--spills", type=non_negative, default=10, help="number of spills (default 10)")
    p.add_argument("--events-per-spill", type=event_count, default=(10, 10), metavar="N|MIN-MAX",
                   help="events of each physics spill, fixed or drawn from MIN to MAX (default 10)")
    p.add_argument("--run-number", type=int32, default=1, help="run number (default 1)")
    p.add_argument("--first-spill", type=int32, default=1, help="number of the first spill (default 1)")
    p.add_argument("--other-type-every", type=non_negative, default=0, metavar="N",
                   help="make spill 0, N, 2N, ... of the stream a non-physics spill (default 0: none)")
    p.add_argument("--other-type", default="start_of_burst",
                   help="DAQ event type of those spills (default start_of_burst)")
    p.add_argument("--field", type=float, default=4.0, help="solenoid field in tesla (default 4)")
    p.add_argument("-o", "--output", default="-", help="output file ('-': standard output, the default)")
    p.add_argument("--version", action="version", version="%s %s" % (p.prog, version()))
    args = p.parse_args(argv)
    if not args.field > 0 or math.isinf(args.field):
        p.error("argument --field: expected a positive field, got %r" % args.field)
    if args.first_spill + max(args.spills - 1, 0) >= 2 ** 31:
        p.error("spill numbers would leave the 32-bit range")
    return args


def write_spills(args, out):
    for index in range(args.spills):
        spill = make_spill(args.seed, args.run_number, args.first_spill + index, index, args)
        out.write(json.dumps(spill, separators=(",", ":"), allow_nan=False))
        out.write("\n")


def main(argv=None):
    args = parse_args(argv)
    if args.output == "-":
        try:
            write_spills(args, sys.stdout)
            sys.stdout.flush()
        except BrokenPipeError:
            # The reader went away (as with `| head`): stop quietly.
            os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
            return 1
        return 0
    try:
        with open(args.output, "w", encoding="utf-8", newline="\n") as out:
            write_spills(args, out)
    except OSError as e:
        sys.stderr.write("%s: cannot write %s: %s\n" % (program_name(), args.output, e.strerror))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
