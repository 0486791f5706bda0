"""A setup in a folder whose name the ANSI code page (1252 in the prefix) cannot hold, as a
user's Downloads folder under a profile named in another script: it finds itself, the package
beside it, and its own signature, and installs from each source."""
import shutil

import pytest

from harness import SHIPPED
from test_install import (ENGINE_TRACE, SAMPLE_CODE, SAMPLE_TEXT, exit_line,  # noqa: F401
                          leftovers, sample)
from test_web import serve_sample

FOLDER = "Кириллица 日本"


@pytest.mark.parametrize("source", ["embedded", "beside", "downloaded"])
def test_a_folder_the_code_page_cannot_name(setup_folder, web_server, signing, sample, tmp_path,
                                             source):
    folder = setup_folder.path / FOLDER
    folder.mkdir()
    exe = FOLDER + "/setup.exe"
    if source == "embedded":
        result = setup_folder.run(SHIPPED, exe_name=exe, query_products=[SAMPLE_CODE],
                                  env=ENGINE_TRACE)
    elif source == "beside":
        shutil.copyfile(sample["msi"], folder / "install-adjacent.msi")
        result = setup_folder.run("install_adjacent", exe_name=exe, query_products=[SAMPLE_CODE],
                                  env=ENGINE_TRACE)
    else:
        serve_sample(web_server, signing, sample, tmp_path)
        result = setup_folder.run("web_install", exe_name=exe, port=web_server.port,
                                  signer="main", query_products=[SAMPLE_CODE], env=ENGINE_TRACE)

    assert (result.exit_code, result.boxes) == (0, []), result.describe_boxes()
    assert result.products == {SAMPLE_CODE: 5}
    assert sample["installed"].read_bytes() == SAMPLE_TEXT.read_bytes()
    # Named by its short form, which every ANSI call opens, not with the code page's question
    # marks.
    running_from = [l for l in result.trace_lines if l.startswith("[Info] we are running from")]
    assert len(running_from) == 1, running_from
    assert "?" not in running_from[0] and "~" in running_from[0], running_from
    assert running_from[0].startswith("[Info] we are running from --> C:\\t\\")
    assert running_from[0].endswith("\\setup.exe\n")
    if source == "downloaded":
        # Its own signature read: the package signed alike is checked without the full dialog.
        assert "[WVT] fSetupExeIsSigned = TRUE\n" in result.trace_lines
        assert ("[WVT] step3: last call to WinVerifyTrust showing UI only if something is wrong\n"
                in result.trace_lines)
    assert result.trace_lines[-1] == exit_line(0)
