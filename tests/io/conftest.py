import pytest

FIXTURE_SETTINGS = """
[database]
name = "fixture"

[properties.a]
unit = "kPa"
decimals = 1
conversion = "log"

[properties.b]
decimals = 3
conversion = "identity"

[properties.c]
conversion = "log"

[ormic]
tolerance = 0.01
bootstraps = 10
optimizer = "Scipy-Powell"
properties = ["c", "a"]

[ormic.optimizer_options]
maxiter = 5

[velt.equations.c]
inputs = ["a", "b"]
equation = "a*exp(b)"
source = "made up"

[hss.inputs.x]
default = 2.0
minimum = 0.0
maximum = 10.0
singleStep = 0.5
decimals = 1
unit = "kPa"

[hss.inputs.y]
default = 1.0
minimum = 0.0
maximum = 5.0
singleStep = 1.0
decimals = 0

[hss.outputs.y]
decimals = 2

[hss.outputs."z'"]
symbol = "z"
decimals = "scientific"

[hss.parameters.hard]
y = { equation = "x + 1" }
"z'" = { equation = "2*y", source = "twice" }

[hss.parameters.soft]
y = { equation = "x - 1" }
"z'" = { equation = "y/x" }
"""

FIXTURE_SAMPLES = """a,b,c,id
1,0.5,2,s1
2,0.25,4,s2
4,-1,8,s3
8,2,16,s4
"""


@pytest.fixture
def make_db(tmp_path):
    """Write a database folder; returns a function (settings, samples, name) -> folder."""

    def write(settings=FIXTURE_SETTINGS, samples=FIXTURE_SAMPLES, name="db"):
        folder = tmp_path / name
        folder.mkdir()
        if settings is not None:
            (folder / "database.toml").write_text(settings, encoding="utf-8")
        if samples is not None:
            (folder / "samples.csv").write_text(samples, encoding="utf-8")
        return folder

    write.settings = FIXTURE_SETTINGS
    write.samples = FIXTURE_SAMPLES
    return write
