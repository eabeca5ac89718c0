"""velmora.report: one self-contained HTML page whose figures all load in a real browser, carry
units and legends, and draw the models' values."""

import base64
import html.parser
import os
import re
import shutil
import struct

import matplotlib.axes
import matplotlib.lines
import numpy as np
import pygmm
import pytest
import velmora
from velmora import compare, report

FIGURE_KEYS = ("map", "waveforms", "distance", "spectra", "residuals", "durations", "scatter")

#: Units an axis label may carry, in parentheses (degrees on the map, ln units for residuals).
UNITS = ("(g)", "(s)", "(km)", "(cm/s²)", "(°)", "(natural-log units)")

#: Within-event standard deviation of PGA in BSSA14 for M >= 5.5, Rjb <= R1 = 110 km and
#: Vs30 >= V2 = 300 m/s: phi_2 of the PGA row of Boore, Stewart, Seyhan and Atkinson (2014),
#: Earthquake Spectra 30(3), coefficient table.
BSSA14_PHI2_PGA = 0.495

#: The figure is a PNG: its signature (the PNG standard, ISO/IEC 15948, section 5.2).
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


@pytest.fixture(scope="module")
def records():
    fault = velmora.Fault.from_magnitude(5.6, longitude_deg=-118.0, latitude_deg=34.0, strike_deg=30.0,
                                         dip_deg=60.0, rake_deg=90.0)
    crust = velmora.VelocityModel.from_arrays(thickness_km=[1.0, 4.0, 10.0, 15.0, 0.0],
                                              vp_km_s=[1.75, 3.5, 5.6, 6.3, 8.0],
                                              vs_km_s=[1.0, 2.0, 3.2, 3.6, 4.6])
    scenario = velmora.Scenario(fault, crust, record=velmora.RecordSettings(dt_s=0.02, fmax_hz=20.0),
                                seed=4, name="report test")
    stations = velmora.Stations.rings(fault, [3, 12, 25, 50], [45, 135, 225, 315])
    return velmora.simulate(scenario, stations, threads=2, progress=False)


@pytest.fixture(scope="module")
def comparison(records):
    periods = sorted({*compare.DEFAULT_PERIODS_S, *report.DISTANCE_PERIODS_S})
    measures = compare.simulated_measures(records, periods, threads=2)
    return compare.compare_records(records, periods_s=periods, measures=measures)


@pytest.fixture(scope="module")
def page(records, comparison, tmp_path_factory):
    path = tmp_path_factory.mktemp("report") / "run.html"
    # A low resolution keeps the test quick; the page is the same at any.
    assert report.write_report(records, path, comparison=comparison, stations=["R12A45", 0], dpi=60) == path
    return path


class Page(html.parser.HTMLParser):
    """The tags, attributes and figure ids of a page."""

    def __init__(self, text):
        super().__init__()
        self.tags, self.figures, self.images = [], [], []
        self.feed(text)

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        self.tags.append((tag, attrs))
        if tag == "figure":
            self.figures.append(attrs.get("id"))
        if tag == "img":
            self.images.append(attrs)


def png_size(data):
    """(width, height) from the IHDR chunk, which follows the 8-byte signature."""
    assert data[:8] == PNG_SIGNATURE and data[12:16] == b"IHDR"
    return struct.unpack(">II", data[16:24])


def test_page_is_one_file_holding_every_figure(page, records):
    text = page.read_text(encoding="utf-8")
    parsed = Page(text)
    assert parsed.figures == [f"fig-{k}" for k in FIGURE_KEYS]
    assert len(parsed.images) == len(FIGURE_KEYS)
    for image in parsed.images:
        prefix = "data:image/png;base64,"
        assert image["src"].startswith(prefix) and image["alt"]
        width, height = png_size(base64.b64decode(image["src"][len(prefix):], validate=True))
        assert width > 60 and height > 60
    # Self-contained: nothing fetched, nothing run.
    for tag, attrs in parsed.tags:
        assert tag not in ("script", "link", "iframe", "object")
        for name in ("src", "href"):
            value = attrs.get(name)
            assert value is None or value.startswith(("data:", "#")), (tag, value)
    assert not re.search(r"url\(", text)
    # The scenario table states what the scenario holds.
    assert f"Mw {records.scenario.moment_magnitude:.3f}" in text
    assert records.fingerprint in text
    assert f"{records.n_station}, Rrup" in text
    # No temporary file is left beside it.
    assert [p.name for p in page.parent.iterdir()] == [page.name]


def all_axes(figure):
    """Every Axes of a figure, those of its subfigures included, once each."""
    return list(figure.axes)


def test_figures_carry_units_legends_and_the_models_values(records, comparison):
    figures = report.report_figures(records, comparison, stations=[1, 5, 9])
    assert [f.key for f in figures] == list(FIGURE_KEYS)
    for f in figures:
        drawn = [ax for ax in all_axes(f.figure)
                 if ax.get_visible() and any(isinstance(a, matplotlib.lines.Line2D) for a in ax.get_children())]
        assert drawn, f.key
        for ax in drawn:
            # Panels stacked on one time axis share the bottom panel's label.
            xlabel = " ".join(a.get_xlabel() for a in ax.get_shared_x_axes().get_siblings(ax))
            for label in (xlabel, ax.get_ylabel()):
                assert any(unit in label for unit in UNITS), (f.key, label)
            assert ax.get_legend() is not None, (f.key, ax.get_title())
    by_key = {f.key: f for f in figures}
    assert len(all_axes(by_key["waveforms"].figure)) == 3 * 3

    # The BSSA14 median of the distance figure is the model's own value at the profile's Rjb:
    # on the footwall, perpendicular to strike, Rrup = sqrt(Rjb² + Ztor²).
    pga_axes = all_axes(by_key["distance"].figure)[0]
    line = next(ln for ln in pga_axes.get_lines() if ln.get_label() == "BSSA14 median")
    ztor_km = records.scenario.fault.segments[0].top_depth_km
    rrup = line.get_xdata()
    rjb = np.sqrt(rrup**2 - ztor_km**2)
    expected = [pygmm.BooreStewartSeyhanAtkinson2014(pygmm.Scenario(
        mag=records.scenario.moment_magnitude, mechanism="RS", dist_jb=d, v_s30=comparison.vs30_m_s)).pga
        for d in rjb[::10]]
    np.testing.assert_allclose(line.get_ydata()[::10], expected, rtol=1e-6)

    # The scatter figure: BSSA14's published phi of PGA, and the simulated spread of the PGA
    # residuals about their mean.
    scatter_axes = all_axes(by_key["scatter"].figure)[0]
    lines = {ln.get_label(): ln for ln in scatter_axes.get_lines()}
    assert lines["BSSA14 φ"].get_ydata()[0] == pytest.approx(BSSA14_PHI2_PGA, abs=1e-3)
    pga = comparison.spectra.loc[comparison.spectra["im"] == "PGA", "residual"].to_numpy()
    assert lines["simulated within-event scatter"].get_ydata()[0] == pytest.approx(np.std(pga, ddof=1))


def test_bad_arguments_are_refused(records, comparison, tmp_path):
    with pytest.raises(ValueError, match="is not among the records' stations"):
        report.report_figures(records, comparison, stations=["nowhere"])
    with pytest.raises(ValueError, match="outside the 16 stations"):
        report.report_figures(records, comparison, stations=[16])
    with pytest.raises(ValueError, match=r"distance_periods_s \[4.0\] are not among"):
        report.report_figures(records, comparison, distance_periods_s=[4.0])
    with pytest.raises(ValueError, match="does not exist; create it first"):
        report.write_report(records, tmp_path / "missing" / "run.html", comparison=comparison)


# -- in a browser --------------------------------------------------------------------------------

CHROMIUM = shutil.which("chromium")
CHROMEDRIVER = shutil.which("chromedriver")


@pytest.fixture(scope="module")
def browser():
    if CHROMIUM is None or CHROMEDRIVER is None:
        pytest.skip("headless Chromium and chromedriver are not installed (env/packages.txt has them)")
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--window-size=1280,1024"):
        options.add_argument(argument)
    options.binary_location = CHROMIUM
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    # The browser is not ours to check: a sanitizer runtime preloaded into the tests (make check)
    # must not reach it, or it aborts before it starts.
    env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS")}
    driver = webdriver.Chrome(options=options, service=Service(CHROMEDRIVER, env=env))
    yield driver
    driver.quit()


def problems_in_browser(driver, path):
    """What is wrong with the page as the browser shows it: a figure missing or not decoded,
    or an error on the console."""
    driver.get(path.as_uri())
    driver.get_log("browser")  # nothing from earlier pages
    shown = driver.execute_script("""
        return Array.from(document.querySelectorAll('figure')).map(f => {
            const img = f.querySelector('img, svg');
            if (img === null) return [f.id, 'no image'];
            if (img.tagName === 'svg') return [f.id, img.getBoundingClientRect().width];
            return [f.id, img.complete ? img.naturalWidth : 'loading'];
        });""")
    found = {key: width for key, width in shown}
    out = [f"fig-{k} missing" for k in FIGURE_KEYS if f"fig-{k}" not in found]
    out += [f"{key} not shown ({width})" for key, width in found.items()
            if not isinstance(width, (int, float)) or width <= 0]
    # A broken image shows up here too; the page has no script that could fail.
    out += [entry["message"] for entry in driver.get_log("browser") if entry["level"] == "SEVERE"]
    return out


def test_every_figure_loads_in_chromium(page, browser, tmp_path):
    assert problems_in_browser(browser, page) == []
    # The check sees a figure that is gone and one whose image does not decode.
    text = page.read_text(encoding="utf-8")
    start = text.index('<figure id="fig-durations">')
    gone = tmp_path / "gone.html"
    gone.write_text(text[:start] + text[text.index("</figure>", start) + len("</figure>"):], encoding="utf-8")
    assert problems_in_browser(browser, gone) == ["fig-durations missing"]
    broken = tmp_path / "broken.html"
    image = re.search(r'(<figure id="fig-spectra">\s*<img src="data:image/png;base64,)[^"]+', text)
    broken.write_text(text[:image.start()] + image.group(1) + "iVBORw0KGgoAAAANSUhEUg" + text[image.end():],
                      encoding="utf-8")
    found = problems_in_browser(browser, broken)
    assert found and found[0].startswith("fig-spectra not shown")
