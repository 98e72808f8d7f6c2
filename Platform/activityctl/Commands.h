#pragma once
// The commands of activityctl, one file each (or one per group); main.cpp
// maps their names to them.

#include "activityctl/Command.h"

namespace platform::activityctl {

int listCommand(CommandContext&);
int journalCommand(CommandContext&);
int dismissCommand(CommandContext&);
int enableCommand(CommandContext&);
int disableCommand(CommandContext&);
int statusCommand(CommandContext&);
int renderCommand(CommandContext&);
int serveCommand(CommandContext&);
int notifyCommand(CommandContext&);
int islandCommand(CommandContext&);
int checkCommand(CommandContext&);
int watchCommand(CommandContext&);

} // namespace platform::activityctl
