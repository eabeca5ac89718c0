import dataclasses

import numpy as np
import pytest
import velmora
from velmora.model.slip_formats import read_srf, read_stoch, write_stoch

from .tiny import tiny_scenario


def srf_text(version, planes):
    """An SRF file: each plane (segment, point spacing km, slip/tinit/rise/rake functions of
    plane coordinates) sampled at point spacing."""
    lines = [version, "# written by the test", f"PLANE {len(planes)}"]
    points = []
    for seg, dx, fields in planes:
        nstk, ndip = round(seg.length_km / dx), round(seg.width_km / dx)
        lines.append(f"{seg.longitude_deg} {seg.latitude_deg} {nstk} {ndip} {seg.length_km} {seg.width_km}")
        lines.append(f"{seg.strike_deg} {seg.dip_deg} {seg.top_depth_km} 1.0 0.5")
        for j in range(ndip):
            for i in range(nstk):
                a, w = (i + 0.5) * dx - seg.length_km / 2, (j + 0.5) * dx
                east, north, depth = seg.local_km(a, w)
                lat, lon = seg.frame().to_deg(east, north)
                slip, tinit, rise, rake = (f(a, w) for f in fields)
                nt1, dt = round(rise / 0.05), 0.05
                head = (f"{float(lon):.8f} {float(lat):.8f} {float(depth):.6f} {seg.strike_deg} {seg.dip_deg} "
                        f"{dx * dx * 1e10:.6e} {tinit} {dt}")
                if version == "2.0":
                    head += " 3.2e5 2.7"
                points.append(head)
                points.append(f"{rake} {slip} {nt1} 0.0 0 0.0 0")
                points.append(" ".join(["1.0"] * nt1))
    return "\n".join(lines + [f"POINTS {len(points) // 3}"] + points) + "\n"


SEG = velmora.Segment(-118.0, 34.0, 30.0, 60.0, 0.0, length_km=4.0, width_km=2.0, top_depth_km=1.0)
FIELDS = (lambda a, w: 100 + 10 * a + 50 * w, lambda a, w: abs(a) + w, lambda a, w: 0.5 + 0.1 * w,
          lambda a, w: 80 + 5 * a)


@pytest.mark.parametrize("version", ["1.0", "2.0"])
def test_srf_points_are_averaged_onto_the_grid(tmp_path, version):
    path = tmp_path / "m.srf"
    path.write_text(srf_text(version, [(SEG, 0.5, FIELDS)]))
    fault = read_srf(path, subfault_km=1.0)
    grids = fault.grids[0].arrays()
    # Each 1 km cell holds 2 x 2 points at +-0.25 km around its centre: linear fields average
    # to their value at the centre.
    a, w = fault.segments[0].subfault_centres(1.0)
    np.testing.assert_allclose(grids["slip_cm"], FIELDS[0](a, w), rtol=1e-6)
    np.testing.assert_allclose(grids["rupture_time_s"], np.abs(a) + w, atol=1e-6)
    rise_points = [np.round((0.5 + 0.1 * (w + d)) / 0.05) * 0.05 for d in (-0.25, 0.25)]
    slip_points = [FIELDS[0](a, w + d) for d in (-0.25, 0.25)]
    weighted = rise_points[0] * slip_points[0] + rise_points[1] * slip_points[1]
    expected_rise = weighted / (slip_points[0] + slip_points[1])
    np.testing.assert_allclose(grids["rise_time_s"], expected_rise, rtol=1e-6)
    assert grids["slip_cm"].shape == (2, 4)
    assert fault.segments[0].rake_deg == pytest.approx(80.0, abs=0.5)
    assert (fault.hypocentre.along_strike_km, fault.hypocentre.down_dip_km) == (1.0, 0.5)
    assert fault.magnitude is None


def test_srf_with_two_planes_and_rescaled_magnitude(tmp_path):
    second = dataclasses.replace(SEG, longitude_deg=-117.97, latitude_deg=34.03, strike_deg=40.0)
    flat = (lambda a, w: 50.0, lambda a, w: 1.0 + w, lambda a, w: 1.0, lambda a, w: 90.0)
    path = tmp_path / "two.srf"
    path.write_text(srf_text("2.0", [(SEG, 0.5, FIELDS), (second, 0.5, flat)]))
    fault = read_srf(path, subfault_km=1.0, magnitude=5.5)
    assert len(fault.segments) == 2
    np.testing.assert_allclose(fault.grids[1].arrays()["slip_cm"], 50.0)
    scenario = dataclasses.replace(tiny_scenario(), fault=fault)
    assert abs(scenario.moment_magnitude - 5.5) < 0.01


def test_stoch_round_trip_is_exact(tmp_path):
    scenario = tiny_scenario(magnitude=6.0)
    g = scenario.grids
    path = tmp_path / "m.stoch"
    write_stoch(scenario.fault, path, list(g.slip_cm), list(g.rupture_time_s), list(g.rise_time_s))
    fault = read_stoch(path)
    assert fault.segments == scenario.fault.segments
    assert fault.hypocentre == scenario.fault.hypocentre
    back = fault.grids[0].arrays()
    assert np.array_equal(back["slip_cm"], g.slip_cm[0].astype(float))
    assert np.array_equal(back["rupture_time_s"], g.rupture_time_s[0].astype(float))
    again = dataclasses.replace(scenario, fault=fault)
    assert again.grids.slip_cm[0].tobytes() == g.slip_cm[0].tobytes()


@pytest.mark.parametrize(
    "text, message",
    [
        ("1\n-118 34 2 1 1 1\n30 60 1 0 0.5\n1 2\n0 1\n1 1\n", "segment 0 gives no rake"),
        ("1\n-118 34 2 1 1 1\n30 60 1 0 0.5 90\n1 2\n0 1\n", "file ends inside the rise time grid"),
        ("1\n-118 34 2 1 1 1\n30 60 1 0 0.5 90\n1 x\n0 1\n1 1\n", "non-numeric value in the slip grid"),
        ("1\n-118 34 2 1 1 1\n30 60 1 0 0.5 90\n1 2\n0 1\n1 1\n7\n", "unexpected values after 1 segments"),
    ],
)
def test_stoch_errors(tmp_path, text, message):
    path = tmp_path / "bad.stoch"
    path.write_text(text)
    with pytest.raises(ValueError, match=message):
        read_stoch(path)


def test_srf_without_planes_is_refused(tmp_path):
    path = tmp_path / "bare.srf"
    path.write_text("1.0\nPOINTS 1\n-118 34 5 30 60 1e10 0 0.05\n90 100 1 0 0 0 0\n1\n")
    with pytest.raises(ValueError, match="no PLANE block"):
        read_srf(path)
