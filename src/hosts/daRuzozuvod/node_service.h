// The node service program (daRuzozuvod): what the master starts on every node. It runs the plan
// "install.xml" of its own folder through the node half of the engine and reports through the
// communication file "MirelCOMM.log" beside it.
//
// Started by the node's service database (no arguments) it connects as the service, reports
// running without accepting the stop control, and stops itself once the run has ended: with 0, or
// with 1066 and the run's code as the service-specific code. Started with "-c -f" it runs in the
// foreground and exits with 0 or 1 (the final Event 11 carries the run's code).
#pragma once

// The run: plan, node object, channel, pre-operation tasks, discovery tasks, the maintenance pack
// before the components, the components, the one after them, the post-operation tasks; every run
// ends with one final Event 11. 0 when it ended with Stage 1, else the code it ended with (the
// channel's error when the master could not be told anything).
int RunNodePlan();

// The program: arguments as main gets them. Its exit code.
int NodeServiceMain(int argc, char** argv);
