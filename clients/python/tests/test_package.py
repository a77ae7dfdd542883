"""The package as a user gets it: `pip install clients/python` into a fresh virtual
environment, with no package index to reach, then the README's example run from there."""
import os
import pathlib
import re
import subprocess
import sys

from desktop import PROGRAMS
from kelm_client import jpeg_size

PACKAGE = pathlib.Path(__file__).resolve().parents[1]


def readme_example(name):
    readme = (PACKAGE / "README.md").read_text()
    match = re.search(rf"<!-- example: {re.escape(name)} -->\n```python\n(.*?)```", readme, re.S)
    assert match, f"README.md has no example {name}"
    return match.group(1)


def test_pip_installs_into_a_fresh_venv_offline_and_the_readme_example_grabs(desktop, tmp_path):
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", venv], check=True)
    # An index that cannot be reached: the install must need none.
    offline = {**os.environ, "PIP_INDEX_URL": "http://127.0.0.1:9/", "PIP_RETRIES": "0",
               "PIP_DISABLE_PIP_VERSION_CHECK": "1"}
    subprocess.run([venv / "bin" / "pip", "install", "--quiet", PACKAGE], check=True, env=offline,
                   cwd=tmp_path, timeout=120)

    example = readme_example("grab.py")
    assert len(example.rstrip().splitlines()) < 15
    app = tmp_path / "app"
    app.mkdir()
    (app / "grab.py").write_text(example)
    # As the README starts it: in the background, reading no commands.
    viewer = desktop.start_viewer((800, 450, 150, 120), commands=False)
    helper_folder = os.path.dirname(os.path.abspath(PROGRAMS["viewer_grab"]))
    env = {**os.environ, "DISPLAY": desktop.display,
           "PATH": f"{helper_folder}:{os.environ['PATH']}"}
    env.pop("PYTHONPATH", None)  # the installed package, not the source folder
    printed = subprocess.run([venv / "bin" / "python", "grab.py", str(viewer.pid), "800", "450"],
                             cwd=app, env=env, capture_output=True, text=True, timeout=60)
    assert printed.returncode == 0, printed.stderr
    assert printed.stdout == "composition.jpg: 800x450 from windows\n"
    assert jpeg_size((app / "composition.jpg").read_bytes()) == (800, 450)
    installed = subprocess.run([venv / "bin" / "python", "-c", "import kelm_client; print(kelm_client.__file__)"],
                               env=env, capture_output=True, text=True, check=True).stdout
    assert installed.startswith(str(venv))
