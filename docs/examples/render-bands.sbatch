#!/bin/bash
# One panorama rendered by several jobs, each bounded by its own allocation. Submitted three
# times from the folder that holds the shots and logs/, each stage waiting for the one before:
#
#   plan=$(sbatch --parsable render-bands.sbatch plan plan.qzp shots/)
#   bands=$(sbatch --parsable --dependency=afterok:$plan --array=1-8 render-bands.sbatch band plan.qzp out.tif 8)
#   sbatch --dependency=afterok:$bands --kill-on-invalid-dep=yes render-bands.sbatch assemble plan.qzp out.tif 8
#
# A failed band cancels that assembly (without --kill-on-invalid-dep it stays pending for ever);
# after running the failed task K again the assembly waits for it and the rest of the array:
#
#   rerun=$(sbatch --parsable --array=K render-bands.sbatch band plan.qzp out.tif 8)
#   sbatch --dependency=afterok:$rerun,afterany:$bands render-bands.sbatch assemble plan.qzp out.tif 8
#
# The plan aligns the shots and decides the exposure and the canvas once; each task of the array
# renders one band of the output's rows into a part file beside out.tif (a folder every node
# sees); the last job joins the parts into out.tif, with the bytes one process rendering the plan
# writes, and removes them. A failed band keeps the assembly from running (afterok), and the
# task can be run again alone: the parts already written stay until the assembly. The scratch
# folder of tasks that share it holds about eight times the output's uncompressed bytes.
# Arguments after the stage's own go to Quillmere (e.g. -f 24 for the plan's lens).
#SBATCH --job-name=render-bands
#SBATCH --cpus-per-task=1
#SBATCH --mem=1G
#SBATCH --output=logs/render-bands_%j.jsonl
set -euo pipefail

stage=$1
shift
# The job's allocation passes on: its processors, its memory (SLURM_MEM_PER_NODE counts MiB) and
# the node's scratch folder for swap and cache files. The log is one JSON object a line.
bounds=(-x --threads "$SLURM_CPUS_PER_TASK" --memory "${SLURM_MEM_PER_NODE}M"
        --temp "${SCRATCH:-${TMPDIR:-/tmp}}" --progress json)
program=${QUILLMERE:-Quillmere}

case $stage in
plan) # plan.qzp, then the shots (or their folder) and further options
    plan=$1
    shift
    exec "$program" -a "${bounds[@]}" --plan "$plan" "$@" 2>&1 ;;
band) # plan.qzp out.tif N: this array task's band of N
    exec "$program" "$1" "${bounds[@]}" --band "$SLURM_ARRAY_TASK_ID/$3" -o "$2" "${@:4}" 2>&1 ;;
assemble) # plan.qzp out.tif N
    exec "$program" "$1" "${bounds[@]}" --assemble "$3" -o "$2" "${@:4}" 2>&1 ;;
*)
    echo "render-bands.sbatch: the stage is plan, band or assemble, not '$stage'" >&2
    exit 1 ;;
esac
