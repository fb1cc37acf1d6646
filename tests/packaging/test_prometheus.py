#!/usr/bin/python3
"""The monitoring examples in packaging/prometheus, checked by Debian's promtool: the alerting
rules are valid and fire as intended (velmo_alerts_test.yml), the scrape configuration is valid,
every query of the Grafana dashboard parses, and every velmo_ metric the rules and the
dashboard name is one the service exports. Run from this folder:
    /usr/bin/python3 -m unittest -v test_prometheus
"""

import json
import re
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
FOLDER = REPO / "packaging" / "prometheus"
PROMTOOL = shutil.which("promtool")
METRIC = re.compile(r"\b(velmo_[a-z_]+)")
HISTOGRAM_PARTS = re.compile(r"_(bucket|sum|count)$")


def promtool(*args, cwd=FOLDER):
    return subprocess.run([PROMTOOL, *map(str, args)], capture_output=True, text=True,
                          cwd=cwd, timeout=60)


def exported_names():
    """The metric names the service registers (src/metrics/service_metrics.cpp)."""
    source = (REPO / "src" / "metrics" / "service_metrics.cpp").read_text()
    return set(re.findall(r'"(velmo_[a-z_]+)"', source))


def dashboard_queries():
    dashboard = json.loads((FOLDER / "velmo-grafana-dashboard.json").read_text())
    return [t["expr"] for p in dashboard["panels"] for t in p["targets"]]


@unittest.skipIf(PROMTOOL is None, "needs promtool (Debian package prometheus)")
class PrometheusExamples(unittest.TestCase):
    def assert_ok(self, done):
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def test_rules_are_valid_and_fire_as_intended(self):
        self.assert_ok(promtool("check", "rules", "velmo-alerts.yml"))
        self.assert_ok(promtool("test", "rules", "velmo_alerts_test.yml", cwd=Path(__file__).parent))

    def test_scrape_configuration_is_valid(self):
        self.assert_ok(promtool("check", "config", "prometheus.yml"))

    def test_dashboard_queries_parse(self):
        # Grafana's variables become what Prometheus would be sent; each query then stands as
        # a recording rule, which promtool parses.
        rules = {"groups": [{"name": "dashboard", "rules": [
            {"record": f"dashboard:query{i}",
             "expr": q.replace("$__rate_interval", "5m").replace("$site", ".*")}
            for i, q in enumerate(dashboard_queries())]}]}
        with tempfile.NamedTemporaryFile("w", suffix=".yml") as f:
            json.dump(rules, f)  # JSON is YAML
            f.flush()
            self.assert_ok(promtool("check", "rules", f.name))

    def test_every_metric_named_is_exported(self):
        exported = exported_names()
        self.assertIn("velmo_logins_total", exported)
        used = set(METRIC.findall((FOLDER / "velmo-alerts.yml").read_text()))
        for query in dashboard_queries():
            used |= set(METRIC.findall(query))
        unknown = {n for n in used if n not in exported and
                   HISTOGRAM_PARTS.sub("", n) not in exported}
        self.assertEqual(unknown, set())


if __name__ == "__main__":
    unittest.main()
