"""The warm-up of the metrics of open-ended evolution: the updates before the
persistence window first fills, in which oee.csv holds 0 for each metric because
none is computed yet.

The window holds FILTER_LENGTH // SOVEL_RESOLUTION + 1 snapshots, taken in the
updates divisible by SOVEL_RESOLUTION from update 0 on, so the first metrics are
those of the update FILTER_LENGTH // SOVEL_RESOLUTION * SOVEL_RESOLUTION. The one
place of this rule in Python: the frames, the plots and the workflow take it from
here.
"""

METRICS = ("change", "novelty", "ecology", "complexity")


def warm_up_end(settings):
    """The first update whose metrics are computed, from a run's settings (values or
    their texts, as a Run or a record holds them); the rows of oee.csv before it are
    the warm-up. It may lie beyond MAX_GENS: the window then never fills."""
    resolution = max(int(settings["SOVEL_RESOLUTION"]), 1)
    return max(int(settings["FILTER_LENGTH"]), 0) // resolution * resolution


def without_warm_up(oee, end):
    """The frame of oee.csv with its warm-up rows (generation before `end`) missing for
    the four metrics: NaN for ecology, <NA> for the counts, which become Int64."""
    import pandas

    table = oee.copy()
    warm = table["generation"] < end
    for column in METRICS:
        if column != "ecology":
            table[column] = table[column].astype("Int64")
        table.loc[warm, column] = pandas.NA if column != "ecology" else float("nan")
    return table
