"""The Newick export, read back by dendropy and held against phylogeny.csv."""
import subprocess
import sys
import warnings

import pytest

with warnings.catch_warnings():
    # dendropy 4.5 asks the locale for its encoding in a way Python 3.11 deprecates.
    warnings.simplefilter("ignore", DeprecationWarning)
    import dendropy

import nkoee
from conftest import SMALL

# Runs that keep several roots (few updates, many mutants) and one (the lines coalesce),
# each with some forty taxa or more below its roots.
RUNS = {"several roots": SMALL | {"MAX_GENS": 3, "POP_SIZE": 60, "MUT_RATE": 0.1},
        "one root": SMALL | {"MAX_GENS": 300}}


def expected(table):
    ids = set(table["id"])
    parents = {int(text[1:-1]) for text in table["ancestor_list"] if text != "[]"}
    roots = set(table.loc[table["ancestor_list"] == "[]", "id"])
    return ids, ids - parents, roots


def labels(nodes):
    return {int(node.taxon.label if node.taxon else node.label) for node in nodes}


@pytest.mark.parametrize("case", RUNS)
def test_the_tree_has_the_taxa_leaves_roots_and_branch_lengths_of_the_table(case):
    run = nkoee.run(**RUNS[case])
    table = run.phylogeny
    ids, leaves, roots = expected(table)
    assert (len(roots) > 1) == (case == "several roots")
    tree = dendropy.Tree.get(data=run.phylogeny_newick(), schema="newick")
    top = tree.seed_node.child_nodes() if len(roots) > 1 else [tree.seed_node]
    if len(roots) > 1:
        assert tree.seed_node.label is None and tree.seed_node.taxon is None
    labelled = [node for node in tree.preorder_node_iter() if node.label or node.taxon]
    assert len(labelled) == len(ids) and labels(labelled) == ids
    assert labels(tree.leaf_node_iter()) == leaves
    assert labels(top) == roots
    # Every taxon with a parent: its branch spans the updates from its parent's origin,
    # the parent looked up in the table, not in the tree.
    origin = dict(zip(table["id"], table["origin_time"]))
    parent_of = {taxon: int(text[1:-1]) for taxon, text in zip(table["id"], table["ancestor_list"])
                 if text != "[]"}
    checked = 0
    for node in labelled:
        (taxon,) = labels([node])
        if taxon in parent_of:
            assert node.edge.length == origin[taxon] - origin[parent_of[taxon]], taxon
            checked += 1
    assert checked == len(ids) - len(roots) and checked >= 40
    trees = dendropy.TreeList.get(data=run.phylogeny_newick(virtual_root=False), schema="newick")
    assert len(trees) == len(roots)


def test_the_converter_writes_the_newick_of_a_run_directory(program, tmp_path):
    settings = RUNS["several roots"]
    program(settings, tmp_path)
    out = tmp_path / "tree.nwk"
    subprocess.run([sys.executable, "-m", "nkoee.newick", str(tmp_path), str(out)], check=True)
    assert out.read_text() == nkoee.run(**settings).phylogeny_newick()
    trees = subprocess.run([sys.executable, "-m", "nkoee.newick", "--trees", str(tmp_path)],
                           check=True, capture_output=True, text=True).stdout
    assert trees == nkoee.read_run(tmp_path).phylogeny_newick(virtual_root=False)
    missing = subprocess.run([sys.executable, "-m", "nkoee.newick", str(tmp_path / "none")],
                             capture_output=True, text=True)
    assert missing.returncode == 1 and "phylogeny.csv: no such file" in missing.stderr
