import os

import pytest

import vondrel_ext


def test_file_sink_receives_raw_text_and_switch_completes_old_file(tmp_path):
    first = tmp_path / "first.log"
    second = tmp_path / "second.log"
    vondrel_ext.set_file_log_sink(str(first))
    vondrel_ext.write_log("alpha")
    vondrel_ext.write_log("beta\n")
    # Switching sinks flushes and closes the previous file before returning.
    vondrel_ext.set_file_log_sink(str(second))
    assert first.read_text() == "alphabeta\n"
    vondrel_ext.write_log("gamma")
    vondrel_ext.set_file_log_sink(str(first))  # truncates
    assert second.read_text() == "gamma"
    assert first.read_text() == ""


def test_unopenable_path_raises_and_keeps_current_sink(tmp_path):
    current = tmp_path / "current.log"
    vondrel_ext.set_file_log_sink(str(current))
    bad = str(tmp_path / "missing-dir" / "x.log")
    with pytest.raises(OSError, match="missing-dir"):
        vondrel_ext.set_file_log_sink(bad)
    vondrel_ext.write_log("kept")
    vondrel_ext.set_file_log_sink(os.devnull)
    assert current.read_text() == "kept"


def test_path_with_nul_byte_is_refused_and_keeps_current_sink(tmp_path):
    current = tmp_path / "current.log"
    vondrel_ext.set_file_log_sink(str(current))
    with pytest.raises(ValueError, match="embedded null byte"):
        vondrel_ext.set_file_log_sink(str(tmp_path / "x\0y.log"))
    vondrel_ext.write_log("kept")
    vondrel_ext.set_file_log_sink(os.devnull)
    assert current.read_text() == "kept"
    assert not (tmp_path / "x").exists()


def test_write_log_argument_must_be_text():
    with pytest.raises(TypeError):
        vondrel_ext.write_log(3)
