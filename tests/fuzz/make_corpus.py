#!/usr/bin/env python3
"""Rebuilds the seed corpus of the fuzz targets (tests/fuzz/corpus/<target>/) from the bodies
the end-to-end tests send and receive, recorded with KORMY_RECORD_DIR, and from the settings
files of the tests.

Usage: make_corpus.py <record folder> [<source folder>]

Only the topics the service reads are kept, at most a few distinct bodies per topic, so the
corpus stays small enough to commit.
"""
import glob
import hashlib
import json
import os
import shutil
import sys

# What the service reads under each root: the clients' requests and the peers' answers.
READ = {
    "/kor/selvo/money": ("request_",),
    "/kor/helper/cashctl": ("result_", "notice_"),
    "/kor/helper/dbdata": ("result_",),
    "/kor/selvo/status": ("result_",),
    "/norva/helper/print": ("result_", "notice_"),
    "/kor/selvo/payment": ("result_",),
}
PER_TOPIC = 3
DOCUMENT_MAX = 4096  # json_document_fuzz runs with -max_len=4096


def read_messages(record_dir):
    for path in sorted(glob.glob(os.path.join(record_dir, "*.messages.jsonl"))):
        with open(path, encoding="utf-8") as lines:
            for line in lines:
                message = json.loads(line)
                yield message["topic"], message["body"]


def pick_bodies(messages):
    """At most PER_TOPIC distinct bodies per topic the service reads, the shortest first."""
    by_topic = {}
    for topic, body in messages:
        root, _, leaf = topic.rpartition("/")
        if leaf.startswith(READ.get(root, ())):
            by_topic.setdefault(topic, set()).add(body)
    return {topic: sorted(bodies, key=lambda b: (len(b), b))[:PER_TOPIC]
            for topic, bodies in sorted(by_topic.items())}


def write(folder, content):
    data = content.encode("utf-8") if isinstance(content, str) else content
    name = hashlib.sha1(data).hexdigest()[:16]
    with open(os.path.join(folder, name), "wb") as out:
        out.write(data)


def main():
    record_dir = sys.argv[1]
    source_dir = sys.argv[2] if len(sys.argv) > 2 else os.path.join(os.path.dirname(__file__), "..", "..")
    corpus = os.path.join(source_dir, "tests", "fuzz", "corpus")
    folders = {name: os.path.join(corpus, name) for name in
               ("wire_message_fuzz", "json_decode_fuzz", "json_document_fuzz", "settings_fuzz")}
    for folder in folders.values():
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)

    for topic, bodies in pick_bodies(read_messages(record_dir)).items():
        for body in bodies:
            write(folders["wire_message_fuzz"], topic + "\n" + body)
            write(folders["json_decode_fuzz"], body)
            if len(body.encode("utf-8")) <= DOCUMENT_MAX:
                write(folders["json_document_fuzz"], body)

    settings = sorted(glob.glob(os.path.join(source_dir, "tests", "fixtures", "*.ini")))
    settings.append(os.path.join(source_dir, "docs", "kor_money.ini.example"))
    for path in settings:
        with open(path, "rb") as text:
            write(folders["settings_fuzz"], text.read())

    for name, folder in folders.items():
        print(f"{name}: {len(os.listdir(folder))} files")


if __name__ == "__main__":
    main()
