// Names of the setup's credentials in the credential store: the administrator and power-on
// passwords and the local user that may stand in for the administrator.
#pragma once

#define ADMIN_PASSWORD_NAME u"AdminPW"
#define POWER_ON_PASSWORD_NAME u"PowerOnPW"
#define LOCAL_USER_CREDENTIAL_NAME u"PlinthLocalUser1"
