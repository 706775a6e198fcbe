#!/usr/bin/env python3
"""Checks recorded broker traffic against docs/asyncapi.yaml, and docs/api.md against the
topics the service subscribed.

The recording folder holds what tests/support/message_recorder.h wrote during end-to-end
tests: "*.messages.jsonl" (one {"topic", "body"} a line) and "*.subscribed" (the topics of
the service's subscription log lines). Fails when a topic has no schema, a body is not JSON
or does not validate, a subscribed topic has no receive operation in the schema or is not
named in docs/api.md, or when nothing was recorded at all.
"""

import argparse
import collections
import glob
import json
import os
import sys

import jsonschema
import yaml

MAX_ERRORS_PER_TOPIC = 3


def resolve(node, document, seen=()):
    """The schema with every local $ref replaced by what it points at."""
    if isinstance(node, dict):
        if "$ref" in node:
            target = node["$ref"]
            if not target.startswith("#/") or target in seen:
                raise ValueError(f"unsupported or cyclic $ref {target}")
            value = document
            for part in target[2:].split("/"):
                value = value[part]
            return resolve(value, document, seen + (target,))
        return {key: resolve(value, document, seen) for key, value in node.items()}
    if isinstance(node, list):
        return [resolve(value, document, seen) for value in node]
    return node


def load_channels(schema_path):
    """address -> (action, validator) from the AsyncAPI document."""
    with open(schema_path, encoding="utf-8") as f:
        document = yaml.safe_load(f)
    if document.get("asyncapi", "").split(".")[0] != "3":
        raise ValueError(f"{schema_path}: not an AsyncAPI 3 document")
    actions = {}
    for name, operation in document["operations"].items():
        channel = operation["channel"]["$ref"].split("/")[-1]
        actions.setdefault(channel, set()).add(operation["action"])
    channels = {}
    for name, channel in document["channels"].items():
        address = channel["address"]
        if address in channels:
            raise ValueError(f"{schema_path}: channel {address} is declared twice")
        messages = list(channel["messages"].values())
        if len(messages) != 1 or len(actions.get(name, ())) != 1:
            raise ValueError(f"{schema_path}: {address} needs one message and one operation")
        payload = resolve(messages[0], document)["payload"]
        jsonschema.Draft7Validator.check_schema(payload)
        channels[address] = (actions[name].pop(), jsonschema.Draft7Validator(payload))
    return channels


def read_recording(folder):
    messages, subscribed = [], set()
    for path in sorted(glob.glob(os.path.join(folder, "*.messages.jsonl"))):
        with open(path, encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                if line.strip():
                    record = json.loads(line)
                    messages.append((f"{os.path.basename(path)}:{number}", record["topic"],
                                     record["body"]))
    for path in glob.glob(os.path.join(folder, "*.subscribed")):
        with open(path, encoding="utf-8") as f:
            subscribed.update(line.strip() for line in f if line.strip())
    return messages, subscribed


def check_bodies(channels, messages):
    """Failure lines, and the count of bodies per topic."""
    failures = collections.defaultdict(list)
    counts = collections.Counter()
    for where, topic, body in messages:
        counts[topic] += 1
        if topic not in channels:
            failures[topic].append(f"{where}: no schema for this topic")
            continue
        action, validator = channels[topic]
        try:
            value = json.loads(body)
        except ValueError as error:
            failures[topic].append(f"{where}: not JSON ({error}): {body[:200]}")
            continue
        sender = "the service" if action == "send" else "a client or peer"
        for error in validator.iter_errors(value):
            path = "/".join(str(p) for p in error.absolute_path) or "(body)"
            failures[topic].append(
                f"{where}: body from {sender} at {path}: {error.message[:300]}")
    return failures, counts


def check_subscriptions(channels, subscribed, api_doc_path):
    with open(api_doc_path, encoding="utf-8") as f:
        doc = f.read()
    failures = []
    for topic in sorted(subscribed):
        action = channels.get(topic, (None,))[0]
        if action != "receive":
            failures.append(f"{topic}: subscribed, but no receive operation in the schema")
        if f'"{topic}"' not in doc and f'"{topic.rsplit("/", 1)[-1]}"' not in doc:
            failures.append(f"{topic}: subscribed, but not named in {api_doc_path}")
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--schema", required=True)
    parser.add_argument("--api-doc", required=True)
    parser.add_argument("--recorded", required=True)
    args = parser.parse_args()

    channels = load_channels(args.schema)
    messages, subscribed = read_recording(args.recorded)
    if not messages or not subscribed:
        print(f"nothing recorded in {args.recorded}: were the tests run with "
              "KORMY_RECORD_DIR set?")
        return 1

    body_failures, counts = check_bodies(channels, messages)
    subscription_failures = check_subscriptions(channels, subscribed, args.api_doc)

    print(f"{len(messages)} bodies on {len(counts)} topics; "
          f"{len(subscribed)} topics subscribed by the service")
    for topic in sorted(counts):
        mark = "FAIL" if topic in body_failures else "ok  "
        print(f"  {mark} {counts[topic]:5d}  {topic}")
    for topic, lines in sorted(body_failures.items()):
        print(f"\n{topic}: {len(lines)} bodies fail")
        for line in lines[:MAX_ERRORS_PER_TOPIC]:
            print(f"  {line}")
    for line in subscription_failures:
        print(line)
    return 1 if body_failures or subscription_failures else 0


if __name__ == "__main__":
    sys.exit(main())
