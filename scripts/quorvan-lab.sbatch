#!/usr/bin/env bash
# A quorvan-lab sweep as a Slurm job: one process per node, bound to its 32
# cores, each with a worker thread per core; rank 0 writes the rows as each
# shape is done. Submit with: sbatch scripts/quorvan-lab.sbatch
#SBATCH --job-name=quorvan-lab
#SBATCH --nodes=4
#SBATCH --ntasks-per-node=1
#SBATCH --cpus-per-task=32
#SBATCH --time=02:00:00
#SBATCH --output=quorvan-lab-%j.jsonl
#SBATCH --error=quorvan-lab-%j.err
set -euo pipefail
# srun ends the whole job when one of its processes fails.
srun --mpi=pmix --kill-on-bad-exit=1 --cpu-bind=cores quorvan-lab sync -K 3 -N 100 -L 1..8 \
  --attack geometric --runs 100000 --seed 1 --threads "$SLURM_CPUS_PER_TASK" --format jsonl
