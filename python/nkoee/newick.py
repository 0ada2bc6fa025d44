"""A run's phylogeny as Newick text, for the tools of phylogenetics.

    python3 -m nkoee.newick RUN_DIR [OUT]

Every taxon of phylogeny.csv is a node labelled with its id; a branch is as long
as the updates between the parent's origin and the child's (origin_time). A run
keeps one root for each initial taxon whose line survives, so a tree of several
roots is joined under a virtual root, an unlabelled node whose branch to each root
is 0 updates long (by default), or written as one tree per line (virtual_root=False,
--trees). A root has no branch length of its own.
"""
import sys

from . import reading


def _parent(ancestors):
    inner = ancestors[1:-1]
    return int(inner) if inner else None


def to_newick(phylogeny, virtual_root=True):
    """Newick text of a phylogeny table (the frame of phylogeny.csv): one tree, or
    with virtual_root=False one line per root; ends with a line end."""
    ids = phylogeny["id"].tolist()
    parent_of = dict(zip(ids, (_parent(text) for text in phylogeny["ancestor_list"].tolist())))
    origins = dict(zip(ids, phylogeny["origin_time"].tolist()))
    children = {taxon: [] for taxon in ids}
    roots = []
    for taxon in sorted(ids):
        parent = parent_of[taxon]
        if parent is None:
            roots.append(taxon)
        elif parent in children:
            children[parent].append(taxon)
        else:
            raise ValueError(f"taxon {taxon} descends from taxon {parent}, which the table lacks")
    # Children before their parents, without recursion: a deep tree must not reach
    # the interpreter's recursion limit.
    order, stack = [], roots[::-1]
    while stack:
        taxon = stack.pop()
        order.append(taxon)
        stack.extend(children[taxon][::-1])
    texts = {}
    for taxon in reversed(order):
        kids = children[taxon]
        inner = "(" + ",".join(texts.pop(kid) for kid in kids) + ")" if kids else ""
        parent = parent_of[taxon]
        length = f":{origins[taxon] - origins[parent]}" if parent is not None else ""
        texts[taxon] = f"{inner}{taxon}{length}"
    if virtual_root and len(roots) > 1:
        return "(" + ",".join(texts[root] + ":0" for root in roots) + ");\n"
    return "".join(texts[root] + ";\n" for root in roots)


def main(argv=None):
    import argparse

    parser = argparse.ArgumentParser(prog="python3 -m nkoee.newick",
                                     description="Writes a run's phylogeny as Newick.")
    parser.add_argument("run_dir", help="the directory of the run (its phylogeny.csv)")
    parser.add_argument("out", nargs="?", help="the Newick file (default: standard output)")
    parser.add_argument("--trees", action="store_true",
                        help="one tree per root instead of one tree under a virtual root")
    args = parser.parse_args(argv)
    try:
        table = reading.read_table(f"{args.run_dir}/phylogeny.csv", "phylogeny.csv")
    except reading.TableError as error:
        print(f"nkoee.newick: {error}", file=sys.stderr)
        return 1
    text = to_newick(table, virtual_root=not args.trees)
    if args.out:
        with open(args.out, "w", encoding="utf-8") as out:
            out.write(text)
    else:
        sys.stdout.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
