#pragma once

#include "ui/shell/BatchRun.h"
#include "ui/shell/CommandLine.h"

#include <QString>

#include <string>
#include <vector>

// One panorama rendered by several tasks, as a scheduler runs them (each on a machine of its
// own, each within its own --memory and --threads): a plan (--plan: the aligned project, with
// its exposure and its canvas decided once), then N tasks each rendering one band of the
// output's rows (--band K/N) into a part file beside the output, then one that joins them
// (--assemble N). The joined output has the bytes the plan rendered by one process gives.

// Whether the run is a band task (--band or --assemble).
bool isBandTask(const CommandLine& line);

// The run --plan asks for, as the pipeline runs it: aligned with -a, and the aligned project
// written to the plan's name in place of an image.
CommandLine planRunLine(const CommandLine& line);

// After the plan is written from `aligned` (which it lets go first): cuts the seams of the plan's
// canvas, on the plan opened as every task opens it, and keeps them beside it (planSeamsPath) for
// the band tasks. False after the message.
bool writePlanSeams(const CommandLine& line, BatchSteps& steps, BatchDocument& aligned);

// The file beside a plan that holds its seams.
QString planSeamsPath(const QString& plan);

// Runs a band task and returns its exit code: --band renders its band and writes the part file,
// --assemble checks that every part belongs to this plan and output, joins them, writes the
// output as the whole render's run writes it and removes the parts.
int runBandTask(const CommandLine& line, BatchSteps& steps);

// The file a plan or band task writes (the plan, the part), or for the assembly the output.
std::vector<std::u16string> bandTaskOutputs(const CommandLine& line);

// The part file band `band` of `bands` writes beside `output`.
QString bandPartPath(const QString& output, int band, int bands);
