#!/bin/bash
# One panorama per array job: the sets are the folders below sets/, one set to a job, each
# stitched by one Quillmere process bounded by what the job was given. The program reads every
# picture in a set's folder (IMG_0042.JPG as well as view.jpg). Submit from the folder
# that holds sets/ and logs/:  sbatch --array=0-$(( $(ls -d sets/*/ | wc -l) - 1 )) stitch-array.sbatch
# Arguments after the script's name go to every job's Quillmere (e.g. -f 24 for the lens).
#SBATCH --job-name=stitch
#SBATCH --cpus-per-task=2
#SBATCH --mem=2G
#SBATCH --output=logs/%A_%a.jsonl
set -euo pipefail

sets=(sets/*/)
folder=${sets[$SLURM_ARRAY_TASK_ID]%/}
name=$(basename "$folder")
mkdir -p panoramas

# The job's allocation passes on: its processors, its memory (SLURM_MEM_PER_NODE counts MiB) and
# the node's scratch folder for swap and cache files. The log is one JSON object a line.
exec "${QUILLMERE:-Quillmere}" -a -x \
    --threads "$SLURM_CPUS_PER_TASK" \
    --memory "${SLURM_MEM_PER_NODE}M" \
    --temp "${SCRATCH:-${TMPDIR:-/tmp}}" \
    --progress json \
    "$@" \
    -o "panoramas/$name.jpg" \
    "$folder" 2>&1
